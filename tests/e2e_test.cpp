// The whole panel against the simulated supply running as its own process:
// every path a user goes, and the faults a bench sees.
#include "measure/chart.h"
#include "sim/supply.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {
// A whole command of the supply's set, as the simulator splits them; the panel's
// set-points always carry five characters.
bool IsKnown(const std::string& command)
{
    const Token token = SplitCommand(command, true);
    const bool setPoint = command.find(':') != std::string::npos;
    return token.known && token.length == command.size() && (!setPoint || command.size() == 11);
}

// The user's machine: a private runtime folder where the simulator publishes
// itself, a folder for the settings file, the window and its dialog.
struct Bench : testing::Test {
    RuntimeDir runtime;
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TComSetup> dialog;
    std::unique_ptr<BoxWatcher> watcher;
    std::string pick;  // the port the user picks in the dialog
    int baudIndex = 6; // "      9600"
    int dialogs = 0;

    void TearDown() override
    {
        dialog.reset();
        form.reset();
        watcher.reset();
    }
    void StartSim(std::vector<std::string> args = {})
    {
        sim = std::make_unique<SimProcess>(std::move(args),
                                           runtime.Path() + "virtual-serial/ka3005p-sim");
        pick = sim->Link();
    }
    // Program entry as main() does it, with a user who picks `pick` and presses OK.
    void StartPanel()
    {
        watcher = std::make_unique<BoxWatcher>();
        watcher->onDialog = [this](QWidget* w) {
            auto* d = static_cast<TComSetup*>(w);
            ++dialogs;
            d->PortComboBox->setCurrentIndex(
                d->PortComboBox->findText(QString::fromStdString(pick)));
            d->BaudrateComboBox->setCurrentIndex(baudIndex);
            d->Button1->click();
        };
        form = std::make_unique<TForm1>(app.Path());
        dialog = std::make_unique<TComSetup>(&form->Session().ComPort1);
        form->ComSetup = dialog.get();
        form->show();
    }
    bool Polling() { return form->Session().Timer1.Enabled() && form->Session().ComPort1.Connected(); }
    int Count(const std::vector<std::string>& lines, const std::string& what)
    {
        return int(std::count(lines.begin(), lines.end(), what));
    }
};
} // namespace

TEST_F(Bench, AWholeSession)
{
    StartSim({"--load", "10"});
    StartPanel();
    Pump(12000, [&] { return Polling(); });
    ASSERT_TRUE(Polling());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(form->windowTitle(), "KORADKA3005PV2.0");

    // Presets and a slider moved by the keyboard; the read-back follows the supply.
    form->Button23->click(); // 12 V
    form->Button19->click(); // 2 A
    Pump(8000, [&] { return !form->Session().Timer3.Enabled(); });
    EXPECT_EQ(form->VoltTrackBar->Position(), 12);
    EXPECT_EQ(form->AmpereTrackBar->Position(), 20);
    EXPECT_EQ(form->USetLabel->text(), "12.00 V");
    SendKey(form->MilliVoltTrackBar, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(form->USetLabel->text(), "12.01 V");
    Pump(8000, [&] { return !form->Session().Timer3.Enabled(); });
    EXPECT_EQ(form->Session().setVoltageText, "12.01");

    // Output on: 12.01 V into 10 ohm, constant voltage.
    form->Button3->click();
    Pump(8000, [&] { return form->IOutLabel->text() == "1.201 A"; });
    EXPECT_EQ(form->UoutLabel->text(), "12.01 V");
    EXPECT_EQ(form->IOutLabel->text(), "1.201 A");
    EXPECT_EQ(form->PowerLabel->text(), "14.42 W");
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red);
    auto onScale = [&] { // the newest readings of the voltage trace lie on its full-scale line
        const QImage chart = form->Image1->Picture;
        int on = 0;
        for (int x = 480; x < 500 && !chart.isNull(); ++x)
            on += (chart.pixel(x, VoltageRow(12.01, 12.01)) & 0xffffff) == 0x0000ffu;
        return on;
    };
    WaitUntil([&] { return onScale() > 0; });
    ASSERT_FALSE(form->Image1->Picture.isNull());
    EXPECT_GT(onScale(), 0);

    // OCP on and a current limit below the load's need: the supply trips.
    form->Button10->click();
    form->Button6->click(); // 100 mA
    Pump(8000, [&] { return form->outputShape->Brush() == TForm1::Gray; });
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Gray);
    EXPECT_EQ(form->ocpShape->Brush(), TForm1::Red);

    // Memory: store with a long press, change, recall with a short one.
    Pump(8000, [&] { return !form->Session().Timer3.Enabled(); });
    SendMouse(form->M1Button, QEvent::MouseButtonPress);
    Pump(10400, [&] { return !form->StoreTimer.Enabled(); });
    SendMouse(form->M1Button, QEvent::MouseButtonRelease);
    EXPECT_EQ(form->M1Button->text(), "12.01/0.100");
    form->Button16->click(); // 5 V
    Pump(8000, [&] { return form->Session().setVoltageText == "05.00" && !form->Session().Timer3.Enabled(); });
    SendMouse(form->M1Button, QEvent::MouseButtonPress);
    SendMouse(form->M1Button, QEvent::MouseButtonRelease);
    Pump(8000, [&] { return form->Session().setVoltageText == "12.01" && !form->Session().Timer3.Enabled(); });
    EXPECT_EQ(form->VoltTrackBar->Position(), 12);
    EXPECT_EQ(form->MilliVoltTrackBar->Position(), 1);

    // The other four switches, each sent before the next is clicked.
    for (QPushButton* button : {form->Button12, form->Button13, form->Button11, form->Button4}) {
        button->click();
        Pump(8000, [&] { return form->Session().nextCommand1.empty() && form->Session().nextCommand2.empty(); });
    }
    WaitUntil([&] { // the status read after the last one
        return form->ovpShape->Brush() == TForm1::Gray && form->ocpShape->Brush() == TForm1::Gray &&
               form->outputShape->Brush() == TForm1::Gray;
    });
    EXPECT_EQ(form->ovpShape->Brush(), TForm1::Gray);
    EXPECT_EQ(form->ocpShape->Brush(), TForm1::Gray);
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Gray);

    // "COM-Setup" again: the same port, identified again.
    form->Button1->click();
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(Polling());

    form->move(100, 120);
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(sim->WaitForLastRx("OUT0"));
    sim->Stop();

    const auto rx = sim->LogLines("RX");
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.back(), "OUT0");
    EXPECT_EQ(Count(rx, "*IDN?"), 2);
    EXPECT_EQ(Count(rx, "VSET1:12.00"), 1);
    EXPECT_EQ(Count(rx, "VSET1:12.01"), 2); // the slider, then the recall
    // The user's commands in the order given, each followed by a status read.
    const std::vector<std::string> order = {
        "VSET1:12.00", "ISET1:2.000", "VSET1:12.01", "OUT1",        "OCP1",
        "ISET1:0.100", "VSET1:05.00", "VSET1:12.01", "ISET1:0.100", "OVP1",
        "OVP0",        "OCP0",        "OUT0",        "*IDN?",       "OUT0"};
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < rx.size(); ++i) {
        const bool setting = rx[i].find('?') == std::string::npos;
        if (setting && i + 1 < rx.size()) {
            EXPECT_EQ(rx[i + 1], "STATUS?") << "after " << rx[i];
        }
        if (setting || (rx[i] == "*IDN?" && !changes.empty()))
            changes.push_back(rx[i]);
    }
    EXPECT_EQ(changes, order);
    for (const std::string& command : rx)
        EXPECT_TRUE(IsKnown(command)) << command; // and so no terminators either
    EXPECT_TRUE(sim->LogLines("IGNORED").empty());
    // The commands stand apart on the line.
    std::vector<double> times;
    for (const std::string& line : sim->LogLines())
        if (line.find(" RX ") != std::string::npos)
            times.push_back(std::stod(line));
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    ExpectPacedGaps(gaps);

    // A restart brings the settings back.
    const std::string settings = ReadFile(app.File("initfile.txt"));
    EXPECT_NE(settings.find("\"" + pick + "\""), std::string::npos);
    form.reset();
    dialog.reset();
    StartSim();
    TForm1 again(app.Path());
    TComSetup againDialog(&again.Session().ComPort1);
    EXPECT_EQ(again.pos(), QPoint(100, 120));
    EXPECT_EQ(again.Session().ComPort1.Port(), pick);
    EXPECT_EQ(again.M1Button->text(), "12.01/0.100");
    EXPECT_EQ(againDialog.PortComboBox->currentText().toStdString(), pick);
}

TEST_F(Bench, RecordingKeepsEveryCurrentReading)
{
    // Noise makes every answer differ, so each row can be matched to its own.
    StartSim({"--load", "10", "--noise"});
    StartPanel();
    WaitUntil([&] { return Polling(); });
    ASSERT_TRUE(Polling());
    for (QPushButton* button : {form->Button23, form->Button19, form->Button3}) { // 12 V, 2 A, on
        button->click();
        WaitUntil([&] { return form->Session().nextCommand1.empty() && form->Session().nextCommand2.empty(); });
    }
    WaitUntil([&] { // the set voltage and the output known, as every row gives them
        return form->Session().setVoltageText == "12.00" && !form->Session().Timer3.Enabled() &&
               form->outputShape->Brush() == TForm1::Red;
    });
    const std::string csv = app.File("bench run.csv");
    auto currentAnswers = [&] { return Count(sim->LogLines("RX"), "IOUT1?"); };
    // The user takes a second over the dialog; the poll goes on behind it.
    double opened = 0;
    int readBehind = -1, before = -1;
    watcher->onDialog = [&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        if (!files)
            return;
        if (opened == 0) {
            opened = MonotonicMs();
            readBehind = currentAnswers();
            EXPECT_EQ(files->windowTitle(), "Record readings");
            EXPECT_TRUE(files->selectedFiles().value(0).endsWith(".csv"));
        }
        if (MonotonicMs() - opened < 1000)
            return;
        before = currentAnswers();
        readBehind = before - readBehind;
        TypeIntoFileDialog(files, csv);
    };
    form->RecordClick();
    ASSERT_TRUE(form->Recording());
    EXPECT_GE(readBehind, 3); // about five current readings in that second
    // Rows enough to be matched against the answers.
    WaitUntil([&] {
        const std::string rows = ReadFile(csv);
        return std::count(rows.begin(), rows.end(), '\n') > 15;
    });
    form->RecordClick(); // "Stop recording"
    const int during = currentAnswers() - before;
    EXPECT_FALSE(form->Recording());
    EXPECT_TRUE(Polling());

    // What the supply answered, as (voltage, current) at each current reading.
    // Numbers, since the file writes 00.00 as 0.00.
    std::vector<std::pair<double, double>> answered;
    std::string asked, volts = "0";
    for (const std::string& line : sim->LogLines()) {
        std::istringstream in(line);
        std::string ms, kind, bytes;
        in >> ms >> kind >> bytes;
        if (kind == "RX")
            asked = bytes;
        else if (kind == "TX" && asked == "VOUT1?")
            volts = bytes;
        else if (kind == "TX" && asked == "IOUT1?")
            answered.emplace_back(std::stod(volts), std::stod(bytes));
    }
    const std::string text = ReadFile(csv);
    ASSERT_EQ(text.rfind("time,elapsed_s,voltage_V,current_A,power_W,set_voltage_V,set_current_A,"
                         "output\r\n",
                         0),
              0u);
    std::vector<std::pair<double, double>> rows;
    std::size_t at = text.find("\r\n") + 2;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> f;
        std::istringstream in(text.substr(at, end - at));
        for (std::string field; std::getline(in, field, ',');)
            f.push_back(field);
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[5], "12.00");
        EXPECT_EQ(f[7], "1");
        rows.emplace_back(std::stod(f[2]), std::stod(f[3]));
    }
    EXPECT_EQ(at, text.size()); // every line ends with CR LF
    EXPECT_NEAR(int(rows.size()), during, 1);
    ASSERT_GE(rows.size(), 10u);
    EXPECT_GT(rows.back().first, 11.0); // 12 V into 10 ohm: a real reading, not zeros
    // The rows are a run of the supply's answers, in order.
    const auto start = std::search(answered.begin(), answered.end(), rows.begin(), rows.end());
    EXPECT_NE(start, answered.end());
}

struct FaultCase {
    std::vector<std::string> simArgs;
    int baudIndex;
};

class BenchFaults : public Bench, public testing::WithParamInterface<FaultCase> {};

TEST_P(BenchFaults, AMisbehavingSupplyIsRejected)
{
    StartSim(GetParam().simArgs);
    baudIndex = GetParam().baudIndex;
    StartPanel();
    WaitUntil([&] { return form->windowTitle() == "no KORAD power supply connected"; });
    EXPECT_EQ(form->windowTitle(), "no KORAD power supply connected");
    EXPECT_FALSE(form->Session().ComPort1.Connected());
    EXPECT_FALSE(form->Session().Timer1.Enabled());
    EXPECT_TRUE(watcher->boxes.empty());
    form->Button3->click(); // the window keeps working
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(std::filesystem::exists(app.File("initfile.txt")));
}

INSTANTIATE_TEST_SUITE_P(Supplies, BenchFaults,
                         testing::Values(FaultCase{{"--silent"}, 6}, FaultCase{{"--short", "3"}, 6},
                                         FaultCase{{"--garbage"}, 6},
                                         FaultCase{{"--delay", "400"}, 6},
                                         FaultCase{{}, 5}, // 19200 on the line, 9600 in the supply
                                         FaultCase{{"--identity", "TENMA 72-2540"}, 6}));

TEST_F(Bench, AdapterVanishesWhilePolling)
{
    StartSim({"--vanish-after", "1.5"});
    StartPanel();
    WaitUntil([&] { return Polling(); });
    ASSERT_TRUE(Polling());
    WaitUntil([&] { return !form->Session().ComPort1.Connected() && !watcher->boxes.empty(); });
    Pump(1000); // a window for a second box, which must not come
    EXPECT_FALSE(form->Session().ComPort1.Connected());
    EXPECT_EQ(watcher->boxes.size(), 1u);
    for (std::size_t i = 0; watcher->boxes.size() != 1 && i < watcher->boxes.size(); ++i)
        ADD_FAILURE() << "box " << i << ": " << watcher->boxes[i].text.toStdString();
    EXPECT_LE(watcher->maxOpenAtOnce, 1);
    form->Button16->click(); // still usable
    form->Button4->click();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(std::filesystem::exists(app.File("initfile.txt")));
}

// A recording through a stalled supply and a lost adapter: a reading that got
// no answer writes no row; rows resume with real answers, and the output of a
// fresh supply stays empty until its first status read.
TEST_F(Bench, RecordingWritesOnlyWhatTheSupplyAnswered)
{
    StartSim({"--vanish-after", "8"});
    StartPanel();
    WaitUntil([&] { return Polling(); });
    ASSERT_TRUE(Polling());
    form->Button3->click(); // "OUTPUT on": a status read gives the output column
    const std::string csv = app.File("run.csv");
    form->StartRecording(csv);
    QElapsedTimer clock;
    clock.start();
    // Rows (elapsed seconds, output) after a time; the header has neither.
    auto rowsAfter = [&](double from, const char* output) {
        int n = 0;
        std::istringstream rows(ReadFile(csv));
        for (std::string row; std::getline(rows, row);) {
            const std::size_t at = row.find(',');
            n += at != std::string::npos && std::isdigit((unsigned char)row[at + 1]) &&
                 std::stod(row.substr(at + 1)) > from &&
                 (!output || row.substr(row.rfind(',') + 1) == output);
        }
        return n;
    };
    WaitUntil([&] { return rowsAfter(0, nullptr) >= 3; });
    const double stallFrom = clock.elapsed() / 1000.0;
    sim->Signal(SIGSTOP);
    Pump(2000); // the supply stalls this long: longer than the panel waits for an answer
    sim->Signal(SIGCONT);
    const double stallTo = clock.elapsed() / 1000.0;
    Pump(8000, [&] { return !form->Session().ComPort1.Connected(); }); // the adapter goes
    ASSERT_FALSE(form->Session().ComPort1.Connected());
    const double lostAt = clock.elapsed() / 1000.0;
    Pump(1000); // a window for rows while lost, which must not come
    const std::size_t rowsBefore = ReadFile(csv).size();

    // A fresh supply on another port; the user reconnects through "COM-Setup".
    auto first = std::move(sim);
    sim = std::make_unique<SimProcess>(std::vector<std::string>{},
                                       runtime.Path() + "virtual-serial/fresh");
    pick = sim->Link();
    form->Button1->click();
    WaitUntil([&] { return Polling(); });
    ASSERT_TRUE(Polling());
    const double reconnectedAt = clock.elapsed() / 1000.0;
    WaitUntil([&] { return rowsAfter(reconnectedAt, "\r") >= 3; }); // output not yet read
    form->Button3->click();
    WaitUntil([&] { return rowsAfter(reconnectedAt, "1\r") > 0; });
    form->StopRecording();
    EXPECT_EQ(ReadFile(csv).substr(0, rowsBefore).size(), rowsBefore);

    int stalled = 0, resumed = 0, whileLost = 0, freshEmpty = 0, freshOn = 0;
    bool statusSeen = false;
    std::istringstream rows(ReadFile(csv));
    std::string row;
    std::getline(rows, row); // the header
    while (std::getline(rows, row)) {
        std::vector<std::string> f;
        std::istringstream fields(row.substr(0, row.size() - 1)); // without its CR
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        if (f.size() < 8)
            f.resize(8);
        const double at = std::stod(f[1]);
        stalled += at > stallFrom + 0.4 && at < stallTo;
        resumed += at > stallTo + 0.5 && at < lostAt;
        whileLost += at > lostAt && at < reconnectedAt;
        if (at > reconnectedAt) {
            statusSeen = statusSeen || f[7] == "1";
            freshEmpty += !statusSeen && f[7].empty();
            freshOn += statusSeen;
            EXPECT_TRUE(statusSeen || f[7].empty()) << row;
        }
    }
    EXPECT_EQ(stalled, 0);
    EXPECT_GT(resumed, 3);
    EXPECT_EQ(whileLost, 0);
    EXPECT_GT(freshEmpty, 2);
    EXPECT_GT(freshOn, 0);
}

TEST_F(Bench, PortHeldByAnotherProgram)
{
    StartSim();
    TComPort other;
    other.setPort(sim->Link());
    other.Open();
    StartPanel();
    WaitUntil([&] { return !watcher->boxes.empty(); });
    ASSERT_EQ(watcher->boxes.size(), 1u);
    EXPECT_EQ(watcher->boxes[0].title, "OOPS");
    EXPECT_EQ(form->windowTitle(), "Korad KA3005P V 2.0");
}

TEST_F(Bench, CancelAtStartUp)
{
    StartSim();
    watcher = std::make_unique<BoxWatcher>();
    watcher->onDialog = [this](QWidget* w) {
        ++dialogs;
        static_cast<TComSetup*>(w)->Button2->click();
    };
    form = std::make_unique<TForm1>(app.Path());
    dialog = std::make_unique<TComSetup>(&form->Session().ComPort1);
    form->ComSetup = dialog.get();
    form->show();
    WaitUntil([&] { return dialogs > 0; });
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(form->Session().ComPort1.Connected());
    WaitUntil([&] { return form->USetLabel->text() == " V"; });
    EXPECT_EQ(form->USetLabel->text(), " V"); // the read-back found no supply
    EXPECT_TRUE(form->close());
    sim->Stop();
    EXPECT_TRUE(sim->LogLines("RX").empty()); // nothing was sent, not even OUT0
}
