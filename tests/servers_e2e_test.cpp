// The control socket and the metrics with the clients people use: a pyvisa
// script (pure-Python backend) and a real Prometheus, against the panel and
// the simulated supply as its own process.
#include "server/remoteserver.h"
#include "server/metricshttp.h"
#include "server/metricsserver.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSpinBox>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <QDateTime>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {
const char* const Python = "/usr/bin/python3"; // Debian's, with pyvisa

std::vector<std::string> Warnings;
void KeepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        Warnings.push_back(text.toStdString());
}

using Entry = SimProcess::Entry;

struct Served : testing::Test {
    RuntimeDir runtime;
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TComSetup> dialog;
    std::unique_ptr<BoxWatcher> watcher;
    quint16 port = 0;
    std::function<void(QWidget*)> onServerDialog;
    int proposed = 0; // the port the latest server dialog proposed

    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"},
                                           runtime.Path() + "virtual-serial/ka3005p-sim");
        watcher = std::make_unique<BoxWatcher>();
        watcher->onDialog = [this](QWidget* w) {
            if (w->objectName() == "ServerDialog") {
                if (onServerDialog)
                    onServerDialog(w);
                return;
            }
            auto* d = static_cast<TComSetup*>(w);
            d->PortComboBox->setCurrentIndex(
                d->PortComboBox->findText(QString::fromStdString(sim->Link())));
            d->BaudrateComboBox->setCurrentIndex(6);
            d->Button1->click();
        };
        form = std::make_unique<TForm1>(app.Path());
        dialog = std::make_unique<TComSetup>(&form->Session().ComPort1);
        form->ComSetup = dialog.get();
        form->show();
        WaitUntil([&] { return form->Session().Polling() && !form->Session().Timer3.Enabled(); });
        ASSERT_TRUE(form->Session().Polling());
        ASSERT_EQ(form->StartRemote(0), std::nullopt);
        port = form->Remote()->Port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        if (sim)
            sim->Signal(SIGCONT);
        dialog.reset();
        form.reset();
        watcher.reset();
    }
    // Starts the client script (as another user with a prefix) with its arguments.
    std::unique_ptr<QProcess> Start(const std::string& mode, QStringList extra = {},
                                    QStringList prefix = {})
    {
        QStringList args = prefix;
        args << QString::fromLatin1(Python) << Script() << QString::fromStdString(mode)
             << QString::number(port) << extra;
        auto process = std::make_unique<QProcess>();
        process->start(args.takeFirst(), args);
        return process;
    }
    // Its "KEY value" lines, once it ended; the panel goes on meanwhile.
    std::vector<std::pair<std::string, std::string>> Output(QProcess& process,
                                                            const std::string& mode, int ms = 60000)
    {
        Pump(ms, [&] { return process.state() == QProcess::NotRunning; });
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << mode << " did not end";
        }
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 0) << mode << ": " << err;
        std::vector<std::pair<std::string, std::string>> lines;
        std::istringstream out(process.readAllStandardOutput().toStdString());
        std::string key, value;
        while (out >> key && std::getline(out >> std::ws, value))
            lines.emplace_back(key, value);
        return lines;
    }
    std::vector<std::pair<std::string, std::string>> Client(const std::string& mode,
                                                            QStringList prefix = {}, int ms = 60000,
                                                            QStringList extra = {})
    {
        return Output(*Start(mode, extra, prefix), mode, ms);
    }
    // The script where every user may read it.
    QString Script()
    {
        const QString path = QString::fromStdString(app.File("remote_client.py"));
        if (!QFile::exists(path)) {
            QFile::copy(QStringLiteral(KA_SOURCE_DIR "/tests/remote_client.py"), path);
            QFile::setPermissions(QString::fromStdString(app.Path()),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        }
        return path;
    }
    // Picks an item of the chart's menu, as the user does.
    void ChooseFromMenu(const QString& item)
    {
        bool chosen = false;
        QTimer::singleShot(200, [item, &chosen] {
            chosen = true;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions())
                if (action->text().remove(QLatin1Char('&')) == item) { // without its mnemonic
                    menu->close();
                    action->trigger();
                    return;
                }
            ADD_FAILURE() << "no " << item.toStdString();
            menu->close();
        });
        form->Image1MouseDown(form->Image1->mapToGlobal(QPoint(250, 100)));
        WaitUntil([&] { return chosen; });
    }
    // The server dialog's answer: listen or not, on which port.
    void AnswerServerDialog(bool on, int number)
    {
        onServerDialog = [this, on, number](QWidget* w) {
            w->findChild<QCheckBox*>(QStringLiteral("ListenBox"))->setChecked(on);
            proposed = w->findChild<QSpinBox*>(QStringLiteral("PortSpin"))->value();
            w->findChild<QSpinBox*>(QStringLiteral("PortSpin"))->setValue(number);
            static_cast<QDialog*>(w)->accept();
        };
    }
    // Dark blue pixels of the "REMOTE" mark in the chart's top-right corner.
    int RemoteMarkPixels()
    {
        const QImage& chart = form->Image1->Picture;
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 380; x < chart.width(); ++x)
                n += (chart.pixel(x, y) & 0xffffff) == 0x000080u;
        return n;
    }
    std::vector<Entry> Log() { return sim->Entries(); }
    std::vector<Entry> Received()
    {
        std::vector<Entry> rx;
        for (const Entry& e : Log())
            if (e.kind == "RX")
                rx.push_back(e);
        return rx;
    }
    int Measurements()
    {
        int n = 0;
        for (const Entry& e : Received())
            n += e.bytes == "VOUT1?" || e.bytes == "IOUT1?";
        return n;
    }
};

std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& lines,
                                const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& [k, v] : lines)
        if (k == key)
            values.push_back(v);
    return values;
}
} // namespace

TEST_F(Served, AScriptSetsAndReadsThroughThePanel)
{
    const double from = Log().empty() ? 0 : Log().back().ms;
    const auto out = Client("session");
    EXPECT_EQ(Values(out, "IDN"), std::vector<std::string>{form->Session().Identity()});
    EXPECT_EQ(Values(out, "VSET"), (std::vector<std::string>{"12.34", "12.34"}));
    EXPECT_EQ(Values(out, "ISET"), std::vector<std::string>{"2.000"});
    const std::vector<std::string> errors = Values(out, "ERR");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("-222,", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("-113,", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2], "0,\"No error\"");
    EXPECT_EQ(errors[3], "0,\"No error\"");
    EXPECT_EQ(Values(out, "BURST"), std::vector<std::string>{"10.00"});
    EXPECT_EQ(Values(out, "STATUS"), std::vector<std::string>{"64"});
    EXPECT_EQ(Values(out, "VOUT"), std::vector<std::string>{"10.00"});
    EXPECT_EQ(Values(out, "IOUT"), std::vector<std::string>{"1.000"});

    // What it wrote before it hung up still reaches the supply; its going
    // changes nothing else, and the window follows.
    WaitUntil([&] { return form->Session().setVoltageText == "11.00"; });
    EXPECT_EQ(form->Session().setVoltageText, "11.00");
    EXPECT_EQ(form->VoltTrackBar->Position(), 11);
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red);
    WaitUntil([&] { return form->Remote()->Clients() == 0; });
    EXPECT_EQ(form->Remote()->Clients(), 0);

    // Every change in order, none lost, each whole (the simulator tells
    // commands apart by the quiet time before them) and after the line's pause
    // (the simulator's clock notes a command when it has it whole, and a reply
    // when it starts sending it: a few ms either way).
    std::vector<std::string> changes;
    double last = -1e9;
    std::vector<double> gaps;
    for (const Entry& e : Log()) {
        if (e.ms > from && e.kind == "RX") {
            gaps.push_back(e.ms - last);
            if (e.bytes.find('?') == std::string::npos)
                changes.push_back(e.bytes);
        }
        last = e.ms;
    }
    std::vector<std::string> expected = {"ISET1:2.000", "VSET1:12.34"};
    for (int v = 1; v <= 10; ++v)
        expected.push_back("VSET1:" + std::string(v < 10 ? "0" : "") + std::to_string(v) + ".00");
    expected.insert(expected.end(), {"OUT1", "VSET1:11.00"});
    EXPECT_EQ(changes, expected);
    ExpectPacedGaps(gaps);

    // Closing: "OUT0" last, as always.
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(sim->WaitForLastRx("OUT0"));
    sim->Stop();
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received().back().bytes, "OUT0");
}

TEST_F(Served, CommandsAreRefusedWhileARunHoldsThePanel)
{
    ASSERT_TRUE(form->Session().ClaimRun(QStringLiteral("SEQ 1/1")));
    const auto out = Client("run");
    form->Session().EndRun(false);
    ASSERT_EQ(Values(out, "ERR").size(), 1u);
    EXPECT_EQ(Values(out, "ERR")[0].rfind("-221,", 0), 0u) << Values(out, "ERR")[0];
    EXPECT_EQ(Values(out, "VSET"), std::vector<std::string>{form->Session().setVoltageText});
    for (const Entry& e : Received())
        EXPECT_NE(e.bytes, "VSET1:05.00");
}

// Clients run as another user (root runs them), the panel's warnings kept.
class ServedToOthers : public Served {
protected:
    const QStringList nobody = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run a client as another user";
        Served::SetUp();
        Warnings.clear();
        before_ = qInstallMessageHandler(KeepWarnings);
    }
    void TearDown() override
    {
        qInstallMessageHandler(before_);
        Served::TearDown();
    }
    static long WarningsSaying(const char* text)
    {
        return std::count_if(Warnings.begin(), Warnings.end(), [&](const std::string& w) {
            return w.find(text) != std::string::npos;
        });
    }

private:
    QtMessageHandler before_ = nullptr;
};

TEST_F(ServedToOthers, AnotherUserIsRefusedAndLoggedOnce)
{
    const auto first = Client("refused", nobody);
    const auto second = Client("refused", nobody);
    for (const auto* out : {&first, &second}) {
        ASSERT_EQ(Values(*out, "REPLY").size(), 1u);
        const std::string reply = Values(*out, "REPLY")[0];
        EXPECT_TRUE(reply == "none" || reply == "ConnectionResetError") << reply;
    }
    EXPECT_EQ(WarningsSaying("another user account"), 1);
    // The panel's own user still gets in.
    EXPECT_EQ(Values(Client("run"), "ERR"), std::vector<std::string>{"0,\"No error\""});
}

// A client of another user that connects, writes and closes before the panel
// has taken its connection: the kernel soon lists its end without an owner
// (as root's). Refused all the same, whatever the kernel lists by then.
TEST_F(ServedToOthers, AClientGoneBeforeItWasTakenIsRefused)
{
    // The panel takes no connection meanwhile: it handles no events.
    const auto client = Start("oneshot", {"VSET1:9.99", "OUT1"}, nobody);
    ASSERT_TRUE(client->waitForFinished(30000));
    ASSERT_EQ(client->exitCode(), 0) << client->readAllStandardError().toStdString();
    // One that stays until it is answered gets in; had the panel taken the
    // other, its commands would have gone out before this one's.
    EXPECT_EQ(Values(Client("run"), "VSET"), std::vector<std::string>{"05.00"});
    for (const Entry& e : Received())
        EXPECT_TRUE(e.bytes != "VSET1:09.99" && e.bytes != "OUT1") << e.bytes;
    EXPECT_EQ(WarningsSaying("closed before the panel took it") +
                  WarningsSaying("another user account"),
              1);
}

TEST_F(Served, MisbehavingClientsDoNotHoldUpThePoll)
{
    const double start = MonotonicMs();
    const int before = Measurements();
    const auto endless = Client("endless");
    EXPECT_EQ(Values(endless, "IDN"), std::vector<std::string>{form->Session().Identity()});
    ASSERT_EQ(Values(endless, "ERR").size(), 1u);
    EXPECT_EQ(Values(endless, "ERR")[0].rfind("-223,", 0), 0u);
    EXPECT_EQ(Values(Client("deaf"), "DEAF"), std::vector<std::string>{"dropped"});
    const auto crowd = Client("crowd");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Values(crowd, "CLIENT" + std::to_string(i)),
                  std::vector<std::string>{i < 5 ? "answered" : "closed"})
            << i;
    // The poll measured all along: one exchange takes a little over 100 ms.
    const double elapsed = MonotonicMs() - start;
    EXPECT_GE(Measurements() - before, int(elapsed / 250)) << elapsed;
    EXPECT_TRUE(form->Session().Polling());
    WaitUntil([&] { return form->Remote()->Clients() == 0; });
    EXPECT_EQ(form->Remote()->Clients(), 0);
}

namespace {
using Strings = std::vector<std::string>;

// The panel's resident memory in KiB (the panel runs in this process).
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> kb)
            return kb;
    return 0;
}

bool IsReading(const std::string& bytes) { return bytes == "VOUT1?" || bytes == "IOUT1?"; }
bool IsCommand(const std::string& bytes) { return bytes.find('?') == std::string::npos; }
} // namespace

// A sweep as labs write it (a write, then the reading), with pyvisa's default
// time-out: every reading is one the supply took after the write.
TEST_F(Served, AReadingAskedAfterAWriteIsTakenAfterIt)
{
    const auto out = Client("sweep");
    const Strings steps = Values(out, "STEP");
    ASSERT_EQ(steps.size(), 13u);
    for (int v = 0; v <= 12; ++v) {
        char want[32];
        std::snprintf(want, sizeof want, "%02d.00 %02d.00 %.3f", v, v, v / 10.0); // 10 ohm
        EXPECT_EQ(steps[std::size_t(v)], want);
    }
    EXPECT_EQ(Values(out, "OPC"), Strings{"1"});
}

// A reading asked again is a new one: each answer comes from an exchange
// the panel began after the question, never the reading the script had.
TEST_F(Served, EveryReadingAnsweredWasTakenAfterItWasAsked)
{
    const Strings asks = Values(Client("again"), "ASK");
    ASSERT_EQ(asks.size(), 6u);
    const std::vector<SimProcess::Entry> log = sim->Entries();
    for (const std::string& ask : asks) {
        std::istringstream in(ask);
        std::string query;
        double asked = 0, answered = 0;
        in >> query >> asked >> answered;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const SimProcess::Entry& e) {
            return e.kind == "RX" && e.bytes == query && e.ms > asked && e.ms < answered;
        })) << "no " << query << " on the line between the question and its answer: " << ask;
    }
}

TEST_F(Served, OpcAndWaiHoldUntilABurstIsCarriedOutAndMeasured)
{
    const auto out = Client("opc");
    EXPECT_EQ(Values(out, "OPC"), Strings{"1"});
    EXPECT_EQ(Values(out, "VOUT"), Strings{"07.00"});
    EXPECT_EQ(Values(out, "IOUT"), Strings{"0.800"});
    EXPECT_EQ(Values(out, "ERR"), Strings{"0,\"No error\""});
}

// Each writes a set-point and OUT1 and asks the set-point back, both at the
// same instant, with pyvisa's default 2 s time-out.
TEST_F(Served, TwoScriptsGetTheirSetPointsBackWithinTheDefaultTimeOut)
{
    const QString when = QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000 + 5, 'f', 3);
    const auto a = Start("setq", {"VSET1:4.5", "VSET1?", when});
    const auto b = Start("setq", {"ISET1:1.5", "ISET1?", when});
    const auto outA = Output(*a, "setq");
    const auto outB = Output(*b, "setq");
    EXPECT_EQ(Values(outA, "SET"), Strings{"04.50"}) << Values(outA, "MS")[0] << " ms";
    EXPECT_EQ(Values(outB, "SET"), Strings{"1.500"}) << Values(outB, "MS")[0] << " ms";
}

// 1,000 set-points written at once, the client connected a while, then gone.
TEST_F(Served, AFloodLeavesThePollMeasuringAndEndsAtOnceWithItsClient)
{
    const double from = MonotonicMs();
    const auto out = Client("flood", {}, 60000, {"1000", "4"});
    ASSERT_EQ(Values(out, "CLOSED").size(), 1u);
    const double closed = std::stod(Values(out, "CLOSED")[0]);
    auto readingsAfter = [&](double ms) {
        const std::vector<Entry> log = Log();
        return std::count_if(log.begin(), log.end(), [&](const Entry& e) {
            return e.kind == "RX" && e.ms > ms && IsReading(e.bytes);
        });
    };
    // The supply's pace is back: readings only, one after the other.
    Pump(8000, [&] { return readingsAfter(closed + 2000) >= 10; });
    EXPECT_GE(readingsAfter(closed + 2000), 10);
    WaitUntil([&] { return form->Session().setVoltageText == "07.77"; });

    // While it was connected, the poll measured a voltage and a current between
    // any two of its commands; when it went, its last values went out at once.
    std::vector<Entry> commands;
    bool volts = true, amps = true;
    for (const Entry& e : Received()) {
        if (e.ms < from)
            continue;
        if (IsCommand(e.bytes)) {
            EXPECT_TRUE(volts && amps) << "no reading before " << e.bytes << " at " << e.ms;
            volts = amps = false;
            commands.push_back(e);
        }
        volts = volts || e.bytes == "VOUT1?";
        amps = amps || e.bytes == "IOUT1?";
    }
    ASSERT_GE(commands.size(), 4u);
    EXPECT_LT(commands.size(), 40u); // not the thousand
    EXPECT_EQ(commands[0].bytes, "VSET1:01.00");
    EXPECT_EQ(commands[1].bytes, "VSET1:02.01");
    EXPECT_EQ(commands[commands.size() - 2].bytes, "ISET1:0.750");
    EXPECT_EQ(commands.back().bytes, "VSET1:07.77");
    // At once: the panel finds the client gone within its watch and carries
    // out what is left, each command after the voltage and current reading
    // the turn rule puts before it and followed by its status read. Counted
    // in exchanges on the line (under 20 on a quiet machine, about 2 s),
    // which a loaded machine stretches but hardly adds to; the thousand would
    // be thousands.
    const std::vector<Entry> received = Received();
    const auto exchanges = std::count_if(received.begin(), received.end(), [&](const Entry& e) {
        return e.ms > closed && e.ms <= commands.back().ms;
    });
    std::string seen;
    for (const Entry& e : received)
        if (e.ms > closed && e.ms <= commands.back().ms)
            seen += " " + e.bytes;
    EXPECT_LE(exchanges, 24) << "exchanges between the close and the last command:" << seen;
    // The supply holds them, as it says when asked.
    EXPECT_EQ(form->Session().setVoltageText, "07.77");
    EXPECT_EQ(form->Session().setCurrentText, "0.750");
    EXPECT_EQ(form->Remote()->Clients(), 0);
}

// A burst far larger than the panel reads at a time, and the client gone at
// once: most of it still waits in the system when the panel finds it gone.
// Its last values go out then, not the set-points the burst passed through.
TEST_F(Served, ABurstFromAClientThatHasGoneEndsAtItsLastValues)
{
    const auto out = Client("flood", {}, 60000, {"20000", "0"});
    ASSERT_EQ(Values(out, "CLOSED").size(), 1u);
    const double closed = std::stod(Values(out, "CLOSED")[0]);
    WaitUntil([&] { return form->Session().setVoltageText == "07.77"; });

    std::vector<std::string> after;
    for (const Entry& e : Received())
        if (e.ms > closed && IsCommand(e.bytes))
            after.push_back(e.bytes);
    std::string seen;
    for (const std::string& c : after)
        seen += " " + c;
    // The panel sees it gone within its watch, a quarter of a second, while
    // its first set-point is on the line (one, perhaps two more on a loaded
    // machine); read piece by piece, the burst stepped through forty.
    ASSERT_GE(after.size(), 2u) << seen;
    EXPECT_LE(after.size(), 5u) << "commands after the close:" << seen;
    EXPECT_EQ(after[after.size() - 2], "ISET1:0.750") << seen;
    EXPECT_EQ(after.back(), "VSET1:07.77") << seen;
    EXPECT_EQ(form->Session().setCurrentText, "0.750");
    WaitUntil([&] { return form->Remote()->Clients() == 0; });
}

TEST_F(Served, OutputOffWrittenJustBeforeClosingSwitchesItOff)
{
    const auto out = Client("offclose");
    EXPECT_EQ(Values(out, "ON"), Strings{"64"});
    Pump(5000, [&] { return form->outputShape->Brush() == TForm1::Gray; });
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Gray);
    Strings commands;
    for (const Entry& e : Received())
        if (IsCommand(e.bytes))
            commands.push_back(e.bytes);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(Strings(commands.end() - 3, commands.end()),
              (Strings{"OUT1", "VSET1:02.00", "OUT0"}));
}

TEST_F(Served, HalfLinesAndEndlessLinesAreClosedWithinBounds)
{
    // Five clients with half a line each: closed after the time-out, and the
    // next one gets in.
    const auto half = Client("halfline");
    for (int i = 0; i < 5; ++i) {
        const Strings said = Values(half, "HALF" + std::to_string(i));
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("closed", 0), 0u) << said[0];
    }
    EXPECT_EQ(Values(half, "NEXT"), Strings{form->Session().Identity()});

    // 64 MB without a line end: the panel holds a small part at a time, the
    // poll goes on, and the line's time-out closes it.
    const long before = ResidentKb();
    long peak = before;
    const int measured = Measurements();
    const auto endless = Start("endless64");
    Pump(60000, [&] {
        peak = std::max(peak, ResidentKb());
        return endless->state() == QProcess::NotRunning;
    });
    const auto out = Output(*endless, "endless64");
    EXPECT_EQ(Values(out, "END"), Strings{"closed"});
    EXPECT_LT(peak - before, 10 * 1024);
    EXPECT_GE(Measurements() - measured, 10);
    EXPECT_TRUE(form->Session().Polling());
}

namespace {
// GET of a loopback URL while the panel goes on.
QByteArray Get(QNetworkAccessManager& net, const QString& url, int* status = nullptr)
{
    std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(QUrl(url))));
    Pump(5000, [&] { return reply->isFinished(); });
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The query API's one value of an instant vector, or none when it has no sample.
std::optional<double> Query(QNetworkAccessManager& net, quint16 port, const QString& query)
{
    const QByteArray body = Get(net, QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=%2")
                                         .arg(port)
                                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(query))));
    const QJsonArray result = QJsonDocument::fromJson(body)["data"]["result"].toArray();
    if (result.isEmpty())
        return std::nullopt;
    return result[0]["value"].toArray()[1].toString().toDouble();
}
} // namespace

TEST_F(Served, PrometheusScrapesThePanelAndSeesNoMadeUpValue)
{
    ASSERT_EQ(form->StartMetrics(0), std::nullopt);
    const quint16 metrics = form->Metrics()->Port();
    // 12 V, 2 A, output on: 1.2 A into 10 ohm.
    for (QPushButton* button : {form->Button23, form->Button19, form->Button3}) {
        button->click();
        WaitUntil([&] { return form->Session().nextCommand1.empty() && form->Session().nextCommand2.empty(); });
    }
    WaitUntil([&] { return form->UoutLabel->text() == "12.00 V"; });
    ASSERT_EQ(form->UoutLabel->text(), "12.00 V");

    QNetworkAccessManager net;
    int status = 0;
    const QByteArray text =
        Get(net, QStringLiteral("http://127.0.0.1:%1/metrics").arg(metrics), &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(text.contains("\nka3005p_voltage_volts 12\n")) << text.toStdString();
    Get(net, QStringLiteral("http://[::1]:%1/metrics").arg(metrics), &status);
    EXPECT_EQ(status, 200);
    Get(net, QStringLiteral("http://127.0.0.1:%1/other").arg(metrics), &status);
    EXPECT_EQ(status, 404);
    WriteFile(app.File("metrics.txt"), text.toStdString());
    std::string lint;
    EXPECT_EQ(RunCommand({"/bin/bash", "-c", "promtool check metrics < " + app.File("metrics.txt")},
                         &lint),
              0)
        << lint;

    // A real Prometheus, scraping every second.
    const quint16 prom = FreePort();
    WriteFile(app.File("prometheus.yml"),
              "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
              "  - job_name: ka3005p\n    static_configs:\n      - targets: ['127.0.0.1:" +
                  std::to_string(metrics) + "']\n");
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prometheus.start(
        QStringLiteral("prometheus"),
        {QStringLiteral("--config.file=") + QString::fromStdString(app.File("prometheus.yml")),
         QStringLiteral("--storage.tsdb.path=") + QString::fromStdString(app.File("tsdb")),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prom),
         QStringLiteral("--log.level=warn")});
    std::optional<double> volts;
    Pump(30000, [&] {
        volts = Query(net, prom, QStringLiteral("ka3005p_voltage_volts"));
        return volts.has_value();
    });
    ASSERT_TRUE(volts.has_value());
    EXPECT_DOUBLE_EQ(*volts, 12.0);

    // The supply stalls: no value at all, not a 0.
    sim->Signal(SIGSTOP);
    Pump(6000, [&] {
        return !Get(net, QStringLiteral("http://127.0.0.1:%1/metrics").arg(metrics))
                    .contains("\nka3005p_voltage_volts ") &&
               !Query(net, prom, QStringLiteral("ka3005p_voltage_volts"));
    });
    EXPECT_EQ(Query(net, prom, QStringLiteral("ka3005p_voltage_volts")), std::nullopt);
    const auto stalled = Client("stalled");
    EXPECT_EQ(Values(stalled, "VOUT"), std::vector<std::string>{"timeout"});
    ASSERT_EQ(Values(stalled, "ERR").size(), 1u);
    EXPECT_EQ(Values(stalled, "ERR")[0].rfind("-230,", 0), 0u);
    const QString unanswered = QStringLiteral("increase(ka3005p_unanswered_total[1m])");
    Pump(5000, [&] { return Query(net, prom, unanswered).value_or(0) > 0; });
    EXPECT_GT(Query(net, prom, unanswered).value_or(0), 0);
    EXPECT_EQ(Query(net, prom, QStringLiteral("ka3005p_connected")), 1.0);
    // Every value Prometheus stored is one the supply sent.
    EXPECT_EQ(Query(net, prom, QStringLiteral("min_over_time(ka3005p_voltage_volts[1m])")), 12.0);
    sim->Signal(SIGCONT);
    prometheus.terminate();
    prometheus.waitForFinished(5000);
}

TEST_F(Served, TheChartMenuSwitchesTheServers)
{
    WaitUntil([&] { return RemoteMarkPixels() > 0; });
    EXPECT_GT(RemoteMarkPixels(), 0); // "REMOTE" while it listens

    AnswerServerDialog(false, 5025);
    ChooseFromMenu(QStringLiteral("Remote control..."));
    EXPECT_EQ(proposed, port); // the port in use
    EXPECT_FALSE(form->Remote()->Listening());
    EXPECT_EQ(RemoteMarkPixels(), 0);

    // A port in use: said in a box, and the panel goes on without.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    AnswerServerDialog(true, taken.serverPort());
    ChooseFromMenu(QStringLiteral("Remote control..."));
    EXPECT_EQ(proposed, port); // the port last used
    EXPECT_FALSE(form->Remote()->Listening());
    ASSERT_EQ(watcher->boxes.size(), 1u);
    EXPECT_TRUE(watcher->boxes[0].text.startsWith("Remote control cannot listen"));

    const quint16 free = taken.serverPort();
    taken.close();
    AnswerServerDialog(true, free);
    ChooseFromMenu(QStringLiteral("Metrics..."));
    ASSERT_NE(form->Metrics(), nullptr);
    EXPECT_TRUE(form->Metrics()->Listening());
    EXPECT_EQ(form->Metrics()->Port(), free);
    WaitUntil([&] {
        return form->Metrics()->Text().find("\nka3005p_voltage_volts ") != std::string::npos;
    });
    EXPECT_NE(form->Metrics()->Text().find("\nka3005p_set_voltage_volts "), std::string::npos);
    AnswerServerDialog(false, free);
    ChooseFromMenu(QStringLiteral("Metrics..."));
    EXPECT_FALSE(form->Metrics()->Listening());
}

namespace {
// The metrics client (tests/metrics_client.py) while the panel goes on: its
// "KEY value..." lines, keyed by their first two words ("CASE get11").
std::map<std::string, std::string> MetricsClient(const QStringList& args, int ms = 90000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromLatin1(Python),
                  QStringList{QStringLiteral(KA_SOURCE_DIR "/tests/metrics_client.py")} + args);
    Pump(ms, [&] { return process.state() == QProcess::NotRunning; });
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << args.join(' ').toStdString() << " did not end";
    }
    EXPECT_EQ(process.exitCode(), 0) << args.join(' ').toStdString();
    std::map<std::string, std::string> lines;
    std::istringstream out(process.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);) {
        std::istringstream words(line);
        std::string key, name, rest;
        words >> key >> name;
        std::getline(words >> std::ws, rest);
        lines[key + ' ' + name] = rest;
    }
    return lines;
}

// The process's resident memory now and at its peak, in KiB.
std::pair<long, long> ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    long now = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            now = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stol(line.substr(6));
    }
    return {now, peak};
}

// The value of one sample in the exposition, or none.
std::optional<double> Sample(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find('\n' + name + ' ');
    if (at == std::string::npos)
        return std::nullopt;
    return std::stod(text.substr(at + name.size() + 2));
}
} // namespace

TEST_F(Served, TheMetricsPortHoldsItsLimits)
{
    ASSERT_EQ(form->StartMetrics(0), std::nullopt);
    const QString metrics = QString::number(form->Metrics()->Port());

    // Each case on its own connection: status, whether the server closed the
    // connection after the reply, and its Allow header.
    const auto table = MetricsClient({QStringLiteral("table"), metrics});
    const std::map<std::string, std::string> expected = {
        {"CASE get11", "200 open -"},
        {"CASE get10", "200 closed -"},
        {"CASE get10keepalive", "200 closed -"},
        {"CASE post", "405 closed GET"},
        {"CASE head", "405 closed GET"},
        {"CASE delete", "405 closed GET"},
        {"CASE other", "404 open -"},
        {"CASE longline", "414 closed -"},
        {"CASE longheader", "431 closed -"},
        {"CASE headers4k", "200 open -"},
        {"KEEPALIVE 0", "200 open"},
        {"KEEPALIVE 1", "200 open"},
    };
    EXPECT_EQ(table, expected);

    // Half requests, a byte a second, and a silent connection: each closed
    // after the request's time-out, none kept, none answered.
    const auto idle = MetricsClient({QStringLiteral("idle"), metrics});
    ASSERT_EQ(idle.size(), 5u);
    for (const auto& [name, seconds] : idle) {
        ASSERT_NE(seconds, "kept") << name;
        ASSERT_NE(seconds, "answered") << name;
        EXPECT_GE(std::stod(seconds), MetricsHttp::RequestSeconds - 0.5) << name;
        EXPECT_LE(std::stod(seconds), MetricsHttp::RequestSeconds + 6.0) << name;
    }

    // A 64 MiB request line: refused early, the memory held within bounds,
    // and the poll measures on meanwhile.
    const auto [rssBefore, peakBefore] = ResidentKiB();
    const double start = MonotonicMs();
    const int measured = Measurements();
    const auto huge = MetricsClient({QStringLiteral("huge"), metrics});
    const double elapsed = MonotonicMs() - start;
    const auto [rssAfter, peakAfter] = ResidentKiB();
    ASSERT_EQ(huge.count("HUGE 414") + huge.count("HUGE reset"), 1u);
    EXPECT_LT(peakAfter - peakBefore, 10 * 1024);
    EXPECT_LT(rssAfter - rssBefore, 10 * 1024);
    EXPECT_GE(Measurements() - measured, int(elapsed / 250)) << elapsed;
    EXPECT_NE(form->Metrics()->Text().find("\nka3005p_voltage_volts "), std::string::npos);
}

TEST_F(Served, TheServedStateFollowsTheSupplyWithNoCommandSent)
{
    ASSERT_EQ(form->StartMetrics(0), std::nullopt);
    Pump(12000, [&] { return Sample(form->Metrics()->Text(), "ka3005p_output_on").has_value(); });
    std::string text = form->Metrics()->Text();
    ASSERT_EQ(Sample(text, "ka3005p_output_on"), 0.0) << text;
    ASSERT_TRUE(Sample(text, "ka3005p_status_age_seconds").has_value()) << text;
    const std::size_t sentBefore = Received().size();

    // Someone presses the supply's own output key: the panel sees it within
    // the periodic status read, with nothing sent but questions.
    sim->Signal(SIGUSR1);
    Pump(20000, [&] {
        return Sample(form->Metrics()->Text(), "ka3005p_output_on") == 1.0 &&
               form->outputShape->Brush() == TForm1::Red;
    });
    text = form->Metrics()->Text();
    EXPECT_EQ(Sample(text, "ka3005p_output_on"), 1.0) << text;
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red);
    EXPECT_LT(Sample(text, "ka3005p_status_age_seconds").value_or(99), 10.0) << text;
    const std::vector<Entry> rx = Received();
    for (std::size_t i = sentBefore; i < rx.size(); ++i)
        EXPECT_NE(rx[i].bytes.find('?'), std::string::npos)
            << "a command went out: " << rx[i].bytes;
    // The periodic read asks for one byte: it costs a measurement's time.
    int shortReads = 0;
    for (std::size_t i = sentBefore; i < rx.size(); ++i)
        shortReads += rx[i].bytes == "STATUS?";
    EXPECT_GE(shortReads, 1);

    // The supply gone: not connected, and nothing counted that was not asked.
    sim->Stop();
    Pump(5000, [&] { return Sample(form->Metrics()->Text(), "ka3005p_connected") == 0.0; });
    text = form->Metrics()->Text();
    ASSERT_EQ(Sample(text, "ka3005p_connected"), 0.0) << text;
    EXPECT_FALSE(Sample(text, "ka3005p_output_on").has_value());
    EXPECT_FALSE(Sample(text, "ka3005p_status_age_seconds").has_value());
    const auto unanswered = Sample(text, "ka3005p_unanswered_total");
    Pump(2000); // a window for a count, which must not come
    EXPECT_EQ(Sample(form->Metrics()->Text(), "ka3005p_unanswered_total"), unanswered);
}
