// The control socket and the metrics with the clients people use: a pyvisa
// script (pure-Python backend) and a real Prometheus, against the panel and
// the simulated supply as its own process.
#include "link/remoteserver.h"
#include "measure/metricsserver.h"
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
#include <csignal>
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
        dialog = std::make_unique<TComSetup>(&form->ComPort1);
        form->ComSetup = dialog.get();
        form->show();
        Pump(4000, [&] { return form->Polling() && !form->Timer3.Enabled(); });
        ASSERT_TRUE(form->Polling());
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
    // Runs the client script (as another user with a prefix) while the panel
    // goes on; its "KEY value" lines.
    std::vector<std::pair<std::string, std::string>> Client(const std::string& mode,
                                                            QStringList prefix = {}, int ms = 60000)
    {
        QStringList args = prefix;
        args << QString::fromLatin1(Python) << Script() << QString::fromStdString(mode)
             << QString::number(port);
        QProcess process;
        process.start(args.takeFirst(), args);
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
        QTimer::singleShot(200, [item] {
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
        Pump(300);
    }
    // The server dialog's answer: listen or not, on which port.
    void AnswerServerDialog(bool on, int number)
    {
        onServerDialog = [on, number](QWidget* w) {
            w->findChild<QCheckBox*>(QStringLiteral("ListenBox"))->setChecked(on);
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
    EXPECT_EQ(Values(out, "IDN"), std::vector<std::string>{form->IdentityRead()});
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
    Pump(3000, [&] { return form->setVoltageText == "11.00"; });
    EXPECT_EQ(form->setVoltageText, "11.00");
    EXPECT_EQ(form->VoltTrackBar->Position(), 11);
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red);
    Pump(1000, [&] { return form->Remote()->Clients() == 0; });
    EXPECT_EQ(form->Remote()->Clients(), 0);

    // Every change in order, none lost, each whole (the simulator tells
    // commands apart by the quiet time before them) and after the line's pause
    // (the simulator's clock notes a command when it has it whole, and a reply
    // when it starts sending it: a few ms either way).
    std::vector<std::string> changes;
    double last = -1e9, shortest = 1e9;
    for (const Entry& e : Log()) {
        if (e.ms > from && e.kind == "RX") {
            shortest = std::min(shortest, e.ms - last);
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
    EXPECT_GE(shortest, 90.0);

    // Closing: "OUT0" last, as always.
    EXPECT_TRUE(form->close());
    Pump(1000, [&] { return Received().back().bytes == "OUT0"; });
    sim->Stop();
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received().back().bytes, "OUT0");
}

TEST_F(Served, CommandsAreRefusedWhileARunHoldsThePanel)
{
    ASSERT_TRUE(form->ClaimRun(QStringLiteral("SEQ 1/1")));
    const auto out = Client("run");
    form->EndRun(false);
    ASSERT_EQ(Values(out, "ERR").size(), 1u);
    EXPECT_EQ(Values(out, "ERR")[0].rfind("-221,", 0), 0u) << Values(out, "ERR")[0];
    EXPECT_EQ(Values(out, "VSET"), std::vector<std::string>{form->setVoltageText});
    for (const Entry& e : Received())
        EXPECT_NE(e.bytes, "VSET1:05.00");
}

TEST_F(Served, AnotherUserIsRefusedAndLoggedOnce)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    Warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(KeepWarnings);
    const QStringList nobody = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    const auto first = Client("refused", nobody);
    const auto second = Client("refused", nobody);
    qInstallMessageHandler(before);
    for (const auto* out : {&first, &second}) {
        ASSERT_EQ(Values(*out, "REPLY").size(), 1u);
        const std::string reply = Values(*out, "REPLY")[0];
        EXPECT_TRUE(reply == "none" || reply == "ConnectionResetError") << reply;
    }
    EXPECT_EQ(std::count_if(Warnings.begin(), Warnings.end(),
                            [](const std::string& w) {
                                return w.find("another user account") != std::string::npos;
                            }),
              1);
    // The panel's own user still gets in.
    EXPECT_EQ(Values(Client("run"), "ERR"), std::vector<std::string>{"0,\"No error\""});
}

TEST_F(Served, MisbehavingClientsDoNotHoldUpThePoll)
{
    const double start = MonotonicMs();
    const int before = Measurements();
    const auto endless = Client("endless");
    EXPECT_EQ(Values(endless, "IDN"), std::vector<std::string>{form->IdentityRead()});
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
    EXPECT_TRUE(form->Polling());
    Pump(1000, [&] { return form->Remote()->Clients() == 0; });
    EXPECT_EQ(form->Remote()->Clients(), 0);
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
        Pump(1000, [&] { return form->nextCommand1.empty() && form->nextCommand2.empty(); });
    }
    Pump(3000, [&] { return form->UoutLabel->text() == "12.00 V"; });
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
    Pump(1000, [&] { return RemoteMarkPixels() > 0; });
    EXPECT_GT(RemoteMarkPixels(), 0); // "REMOTE" while it listens

    AnswerServerDialog(false, 5025);
    ChooseFromMenu(QStringLiteral("Remote control..."));
    EXPECT_FALSE(form->Remote()->Listening());
    EXPECT_EQ(RemoteMarkPixels(), 0);

    // A port in use: said in a box, and the panel goes on without.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    AnswerServerDialog(true, taken.serverPort());
    ChooseFromMenu(QStringLiteral("Remote control..."));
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
    Pump(1000, [&] {
        return form->Metrics()->Text().find("\nka3005p_voltage_volts ") != std::string::npos;
    });
    EXPECT_NE(form->Metrics()->Text().find("\nka3005p_set_voltage_volts "), std::string::npos);
    AnswerServerDialog(false, free);
    ChooseFromMenu(QStringLiteral("Metrics..."));
    EXPECT_FALSE(form->Metrics()->Listening());
}
