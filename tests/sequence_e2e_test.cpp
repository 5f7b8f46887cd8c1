// Sequences run by the whole panel against the simulated supply process, checked
// on the simulator's log: what went out, in which order, and when.
#include "control/sequence.h"
#include "measure/chart.h"
#include "tests/heldstate.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/sequencewindow.h"
#include "ui/steptablemodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace {
SeqStep Step(int cv, int ma, bool on, int ds, int until = -1) { return {cv, ma, on, ds, until}; }

using Entry = SimProcess::Entry;

struct SeqBench : testing::Test {
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<BoxWatcher> watcher;
    TSequenceWindow* window = nullptr;
    double runAt = 0; // when Run was pressed, on the simulator's clock

    void Connect(std::vector<std::string> simArgs = {"--load", "10"}, bool open = true)
    {
        sim = std::make_unique<SimProcess>(std::move(simArgs));
        watcher = std::make_unique<BoxWatcher>();
        form = std::make_unique<TForm1>(app.Path());
        form->show();
        form->Session().ComPort1.setPort(sim->Link());
        form->Session().readKorad();
        ASSERT_TRUE(form->Session().Timer1.Enabled());
        WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
        if (open)
            Open();
    }
    void Open()
    {
        form->SequenceClick();
        window = form->SequenceWindow();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        watcher.reset();
    }
    void Run(std::vector<SeqStep> steps, int repeat = 1, bool keepLast = false)
    {
        window->SetSteps(std::move(steps));
        window->RepeatSpin->setValue(repeat);
        window->AtEndCombo->setCurrentIndex(keepLast ? 1 : 0);
        runAt = MonotonicMs();
        window->RunButton->click();
        ASSERT_TRUE(window->Sequencer().Active()) << window->StatusLabel->text().toStdString();
    }
    void WaitEnd(int ms)
    {
        Pump(ms, [&] { return !window->Sequencer().Active(); });
    }
    std::vector<Entry> Log() { return sim->Entries(); }
    // The changing commands received from `from` on (simulator clock), with their times.
    std::vector<Entry> Changes(double from)
    {
        std::vector<Entry> changes;
        for (const Entry& e : Log())
            if (e.kind == "RX" && e.ms >= from && e.bytes.find('?') == std::string::npos)
                changes.push_back(e);
        return changes;
    }
    // Waits until n of the run's changes have reached the supply.
    bool WaitForChanges(std::size_t n)
    {
        return WaitUntil([&] { return Changes(runAt).size() >= n; });
    }
    static std::vector<std::string> Texts(const std::vector<Entry>& entries)
    {
        std::vector<std::string> texts;
        for (const Entry& e : entries)
            texts.push_back(e.bytes);
        return texts;
    }
};

std::vector<std::string> Planned(const std::vector<SeqStep>& steps, int passes)
{
    std::vector<std::string> all;
    const SeqStep* previous = nullptr;
    for (int p = 0; p < passes; ++p)
        for (const SeqStep& step : steps) {
            for (const std::string& c : StepCommands(step, previous))
                all.push_back(c);
            previous = &step;
        }
    return all;
}
} // namespace

TEST_F(SeqBench, StepsGoOutInOrderOnTheirSchedule)
{
    Connect();
    // Eight steps of 1.5 s, each changing something; some change all three.
    std::vector<SeqStep> steps;
    for (int k = 0; k < 8; ++k)
        steps.push_back(Step(100 + 50 * k, 100 + 10 * (k % 3), k % 4 != 3, 15));
    Run(steps);
    EXPECT_TRUE(form->RunActive());
    auto black = [&] { // "SEQ 1/8" in black at the top left
        const QImage chart = form->Image1->Picture;
        int n = 0;
        for (int x = RunMarkLeft; x < RunMarkLeft + 50 && !chart.isNull(); ++x)
            for (int y = 2; y < 16; ++y)
                n += (chart.pixel(x, y) & 0xffffff) == 0;
        return n;
    };
    WaitUntil([&] { return black() > 10; });
    EXPECT_GT(black(), 10);
    WaitEnd(25000);
    ASSERT_FALSE(window->Sequencer().Active());
    EXPECT_FALSE(form->RunActive());
    EXPECT_TRUE(window->StatusLabel->text().startsWith("Finished: 8 steps, 1 pass."))
        << window->StatusLabel->text().toStdString();
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    const std::vector<Entry> changes = Changes(runAt);
    std::vector<std::string> expected = Planned(steps, 1);
    expected.push_back("OUT0"); // "At the end": switch the output off
    EXPECT_EQ(Texts(changes), expected);
    // Each step's first command within 0.5 s of its scheduled time.
    std::size_t at = 0;
    const SeqStep* previous = nullptr;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const double due = runAt + double(StepOffsetMs(steps, int(k)));
        ASSERT_LT(at, changes.size());
        EXPECT_GE(changes[at].ms, due - 20) << "step " << k + 1;
        EXPECT_LE(changes[at].ms, due + 500) << "step " << k + 1;
        at += StepCommands(steps[k], previous).size();
        previous = &steps[k];
    }
    // The sliders show what the supply holds after the last step.
    WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
    EXPECT_EQ(form->Session().setVoltageText, "04.50");
}

TEST_F(SeqBench, CutOffEndsTheStepWhenTheCurrentFalls)
{
    Connect();
    // 5 V into 10 ohm draws 0.5 A: below 0.6 A, the 30 s step ends early.
    Run({Step(500, 1000, true, 300, 600), Step(300, 1000, true, 20)});
    Pump(6000, [&] { return window->Sequencer().StepIndex() == 1; });
    EXPECT_EQ(window->Sequencer().StepIndex(), 1);
    EXPECT_NE(window->StatusLabel->text().indexOf("ended early"), -1)
        << window->StatusLabel->text().toStdString();
    const double early = MonotonicMs() - runAt;
    EXPECT_LT(early, 6000.0);
    WaitEnd(5000);
    EXPECT_FALSE(window->Sequencer().Active());
    ASSERT_TRUE(WaitUntilSent(*form, *sim)); // the end's OUT0 leaves on the next tick
    const std::vector<std::string> changes = Texts(Changes(runAt));
    EXPECT_EQ(changes, (std::vector<std::string>{"VSET1:05.00", "ISET1:1.000", "OUT1",
                                                 "VSET1:03.00", "OUT0"}));
}

TEST_F(SeqBench, AChangeByHandStopsTheRun)
{
    Connect();
    Run({Step(500, 1000, true, 600)});
    ASSERT_TRUE(WaitForChanges(3)); // the step is on the supply
    form->Button16->click();        // "5 V"
    EXPECT_FALSE(window->Sequencer().Active());
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    EXPECT_TRUE(window->StatusLabel->text().startsWith("Stopped: changed by hand"))
        << window->StatusLabel->text().toStdString();
    // The user's command follows the run's end: OUT0, then the preset.
    EXPECT_EQ(Texts(Changes(runAt)), (std::vector<std::string>{"VSET1:05.00", "ISET1:1.000", "OUT1",
                                                               "OUT0", "VSET1:05.00"}));
}

TEST_F(SeqBench, AnOcpTripStopsTheRun)
{
    Connect();
    form->Button10->click(); // OCP on
    WaitUntil([&] { return form->Session().nextCommand1.empty(); });
    // 12 V into 10 ohm wants 1.2 A; the limit of 0.5 A holds it: OCP switches off.
    Run({Step(1200, 500, true, 600), Step(100, 100, true, 600)});
    Pump(10500, [&] { return !window->Sequencer().Active(); });
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_TRUE(window->StatusLabel->text().startsWith(
        "Stopped: the supply switched its output off (protection tripped?)"))
        << window->StatusLabel->text().toStdString();
    EXPECT_LT(MonotonicMs() - runAt, 10500.0);
}

TEST_F(SeqBench, StatusIsReadAtLeastEveryTenSeconds)
{
    Connect();
    Run({Step(500, 1000, true, 250)});
    WaitEnd(30000);
    std::vector<double> reads;
    for (const Entry& e : Log())
        if (e.kind == "RX" && e.bytes == "STATUS?" && e.ms >= runAt)
            reads.push_back(e.ms);
    ASSERT_GE(reads.size(), 3u);
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_LE(reads[i] - reads[i - 1], 10000.0 + 300.0) << i; // the tick's own jitter
}

TEST_F(SeqBench, AVanishedPortStopsTheRun)
{
    Connect({"--load", "10", "--vanish-after", "5"});
    Run({Step(500, 1000, true, 600)});
    Pump(8000, [&] { return !window->Sequencer().Active(); });
    EXPECT_FALSE(window->Sequencer().Active());
    // The reason is a sentence of its own before what the run counted.
    EXPECT_TRUE(window->StatusLabel->text().startsWith(
        "Stopped: the connection to the supply was lost. Counted: "))
        << window->StatusLabel->text().toStdString();
    EXPECT_FALSE(form->RunActive());
}

TEST_F(SeqBench, ClosingMidRunSendsOut0Last)
{
    Connect();
    Run({Step(500, 1000, true, 15), Step(700, 1000, true, 600)});
    ASSERT_TRUE(WaitForChanges(4)); // the second step has begun
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(sim->WaitForLastRx("OUT0"));
    sim->Stop();
    const std::vector<std::string> rx = sim->LogLines("RX");
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.back(), "OUT0");
    EXPECT_EQ(Texts(Changes(runAt)), (std::vector<std::string>{"VSET1:05.00", "ISET1:1.000", "OUT1",
                                                               "VSET1:07.00", "OUT0"}));
}

TEST_F(SeqBench, TheWindowFromTheChartMenuLoadsAFile)
{
    Connect();
    window->hide();
    // The chart's menu holds "Sequence..." after the recording item.
    bool found = false;
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        ASSERT_GE(actions.size(), 4);
        EXPECT_EQ(actions[2]->text(), "Start &recording...");
        EXPECT_EQ(actions[3]->text(), "Se&quence...");
        found = true;
        actions[3]->trigger();
        menu->close();
    });
    form->Image1MouseDown(form->mapToGlobal(QPoint(700, 140)));
    WaitUntil([&] { return found; });
    ASSERT_TRUE(found);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Sequence");
    form->SequenceClick(); // one instance
    EXPECT_EQ(form->SequenceWindow(), window);

    const std::vector<SeqStep> steps = {Step(123, 45, true, 12, 40), Step(3099, 5099, false, 10)};
    const std::string file = app.File("plan.csv");
    WriteFile(file, WriteSequence(steps));
    watcher->onDialog = [&](QWidget* w) {
        if (auto* files = qobject_cast<QFileDialog*>(w)) {
            EXPECT_EQ(files->windowTitle(), "Load sequence");
            TypeIntoFileDialog(files, file);
        }
    };
    window->LoadClick();
    EXPECT_EQ(window->Steps(), steps);
    TStepTableModel* table = window->Model();
    const auto cell = [&](int row, int column) { return table->index(row, column); };
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(0, 0).data().toString(), "1.23");
    EXPECT_EQ(cell(0, 4).data().toString(), "0.040");
    EXPECT_TRUE(watcher->boxes.empty());

    // A bad file: one message naming the line; the table stays.
    WriteFile(file, std::string(SequenceHeader) + "\r\n1.00,0.100,1,10.0,\r\n99,0.1,1,1,\r\n");
    window->LoadClick();
    ASSERT_EQ(watcher->boxes.size(), 1u);
    EXPECT_NE(watcher->boxes[0].text.indexOf("line 3: voltage_V \"99\" is out of range"), -1)
        << watcher->boxes[0].text.toStdString();
    EXPECT_EQ(window->Steps(), steps);

    // Save writes what Load reads.
    const std::string saved = app.File("saved.csv");
    ASSERT_TRUE(window->SaveFile(QString::fromStdString(saved)));
    EXPECT_EQ(ReadFile(saved), WriteSequence(steps));

    // A typed name with a double quote: the dialog would take the quoted part
    // as a file in its own folder (the user's documents). Refused, said,
    // nothing saved there or here.
    // (Should the documents hold a sequence.csv, the dialog first asks whether
    // to replace it; the check is left out then.)
    const std::string unique = std::filesystem::path(app.Path()).parent_path().filename();
    const bool proposedExists =
        std::filesystem::exists(DocumentsFolder().toStdString() + "/sequence.csv");
    watcher->boxes.clear();
    watcher->onDialog = [&](QWidget* w) {
        if (qobject_cast<QFileDialog*>(w))
            TypeIntoFileDialog(w, app.File("a \"" + unique + "\".csv"));
    };
    if (!proposedExists) {
        window->SaveClick();
        WaitUntil([&] { return !watcher->boxes.empty(); });
        ASSERT_EQ(watcher->boxes.size(), 1u);
        EXPECT_NE(watcher->boxes[0].text.indexOf("double quote"), -1)
            << watcher->boxes[0].text.toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(DocumentsFolder().toStdString() + "/" + unique + ".csv"));
    watcher->boxes.clear();

    // A value typed out of range is refused in place; a good one is taken.
    table->setData(cell(1, 0), QStringLiteral("31"));
    EXPECT_EQ(window->Steps()[1].centivolts, 3099);
    EXPECT_EQ(cell(1, 0).data().toString(), "30.99");
    EXPECT_NE(window->RefusalLabel->text().indexOf("0.00 to 30.99"), -1);
    table->setData(cell(1, 3), QStringLiteral("2.5"));
    EXPECT_EQ(window->Steps()[1].deciseconds, 25);
    table->setData(cell(1, 2), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(window->Steps()[1].output);

    window->close(); // only hides; the window stays for the next "Sequence..."
    // A window for a deletion, which must not come.
    Pump(100);
    EXPECT_EQ(form->SequenceWindow(), window);
    EXPECT_FALSE(window->isVisible());
}

// From the keyboard alone: Tab leaves the step table and reaches the buttons
// (Run among them; Pause and Stop too, once they are enabled by a run).
TEST_F(SeqBench, TabLeavesTheTableForTheButtons)
{
    Connect();
    window->SetSteps({Step(100, 100, false, 10), Step(200, 100, false, 10)});
    window->StepTable->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), window->StepTable);
    std::vector<QWidget*> reached;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        reached.push_back(window->focusWidget());
    }
    EXPECT_NE(reached.front(), window->StepTable);
    std::string names;
    for (QWidget* w : reached)
        names += (w ? w->objectName().toStdString() : "-") + " ";
    EXPECT_NE(std::find(reached.begin(), reached.end(), window->RunButton), reached.end()) << names;
}

TEST_F(SeqBench, RampDialogAppendsItsSteps)
{
    Connect();
    window->SetSteps({Step(100, 100, false, 10)});
    watcher->onDialog = [&](QWidget* w) {
        if (w->objectName() != "RampDialog")
            return;
        auto set = [&](const char* name, double value) {
            w->findChild<QDoubleSpinBox*>(QString::fromLatin1(name))->setValue(value);
        };
        set("StartVoltage", 1.0);
        set("EndVoltage", 2.0);
        set("StartCurrent", 0.5);
        set("EndCurrent", 0.0);
        set("StepDuration", 2.5);
        w->findChild<QSpinBox*>(QStringLiteral("StepCount"))->setValue(4);
        static_cast<QDialog*>(w)->accept();
    };
    window->RampClick();
    const std::vector<SeqStep> expected = {Step(100, 100, false, 10), Step(100, 500, true, 25),
                                           Step(133, 333, true, 25), Step(167, 167, true, 25),
                                           Step(200, 0, true, 25)};
    EXPECT_EQ(window->Steps(), expected);
    EXPECT_EQ(window->Model()->rowCount(), 5);
}

// Whatever moment the user picks, the run's end reaches the supply first and
// the user's command after it; nothing of the run follows.
TEST_F(SeqBench, APresetAtAnyMomentOfARunGoesAfterTheEnd)
{
    Connect();
    const std::vector<SeqStep> plan = {Step(500, 500, true, 15), Step(600, 600, true, 15),
                                       Step(700, 700, false, 15), Step(800, 800, true, 20)};
    for (int delay : {0, 150, 600, 1300, 2600, 4700}) {
        SCOPED_TRACE(delay);
        Run(plan);
        Pump(delay); // the moment is what each case is about
        const double clicked = MonotonicMs();
        form->Button23->click(); // 12 V by hand
        EXPECT_FALSE(window->Sequencer().Active());
        ASSERT_TRUE(WaitUntilSent(*form, *sim));
        EXPECT_EQ(Texts(Changes(clicked)), (std::vector<std::string>{"OUT0", "VSET1:12.00"}));
    }
}

TEST_F(SeqBench, AMemoryRecallMidRunSendsBothValuesAfterTheEnd)
{
    Connect();
    form->storeVolt[1] = "09.00";
    form->storeAmpere[1] = "0.500";
    Run({Step(500, 1000, true, 15), Step(700, 1000, true, 600)});
    ASSERT_TRUE(WaitForChanges(4)); // the second step has begun
    const double clicked = MonotonicMs();
    form->M1ButtonMouseDown();
    form->M1ButtonMouseUp();
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    EXPECT_EQ(Texts(Changes(clicked)),
              (std::vector<std::string>{"OUT0", "VSET1:09.00", "ISET1:0.500"}));
}

TEST_F(SeqBench, AnotherPortMidRunEndsTheRunOnTheFirstSupplyOnly)
{
    Connect();
    SimProcess second({"--load", "10"});
    Run({Step(500, 500, true, 15), Step(700, 700, true, 600)});
    // The first step's commands are still going out.
    ASSERT_TRUE(WaitForChanges(1));
    form->Session().ComPort1.setPort(second.Link()); // as OK in the port dialog does
    form->Session().readKorad();
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_TRUE(window->StatusLabel->text().startsWith(
        "Stopped: the port was closed (another port picked)"))
        << window->StatusLabel->text().toStdString();
    ASSERT_TRUE(WaitUntilSent(*form, second)); // anything queued would be on the second line
    const std::vector<std::string> first = Texts(Changes(runAt));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "OUT0");
    for (const std::string& rx : second.LogLines("RX")) // queries only: nothing of the run
        EXPECT_NE(rx.find('?'), std::string::npos) << rx;
}

TEST_F(SeqBench, AStepThatSwitchesOffSendsOut0BeforeItsValues)
{
    Connect();
    Run({Step(500, 500, true, 20), Step(1200, 500, false, 20)});
    WaitEnd(8000);
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    EXPECT_EQ(Texts(Changes(runAt)), (std::vector<std::string>{"VSET1:05.00", "ISET1:0.500",
                                                                "OUT1", "OUT0", "VSET1:12.00",
                                                                "OUT0"}));
}

TEST_F(SeqBench, APlanTheLineCannotKeepIsRefusedBeforeRun)
{
    Connect();
    window->SetSteps({Step(500, 500, true, 20), Step(900, 900, false, 10)});
    window->RunButton->click();
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_EQ(window->StatusLabel->text(),
              "Step 2 is too short for the line: what it sends and reads takes about 1.5 s; give "
              "it at least that long.");
    ASSERT_TRUE(WaitUntilSent(*form, *sim)); // the poll goes on, and nothing of the plan before it
    EXPECT_TRUE(Changes(runAt).empty());
}

// A settings save that fails keeps the window open; the commands that waited
// never go out after the closing "OUT0".
TEST_F(SeqBench, ClosingWithAFailingSaveSendsNothingAfterOut0)
{
    Connect();
    Run({Step(500, 500, true, 20), Step(700, 700, true, 600)}); // both slots hold its commands
    bool closed = true;
    {
        const SizeLimit full(0); // no file takes a byte, as on a full disk
        closed = form->close();
    }
    EXPECT_FALSE(closed);
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_TRUE(form->Session().QueueEmpty());
    Pump(2000); // a window for a command after OUT0, which must not come
    const std::vector<std::string> changes = Texts(Changes(runAt));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "OUT0");
    ASSERT_FALSE(watcher->boxes.empty()); // the reason was shown
}

// A capacitor or a cell charged at constant current up to a voltage: 20 V
// wanted into 10 ohm at 1 A holds the output at 10 V, above 9.5 V at once.
TEST_F(SeqBench, AStepEndsOnItsVoltageAndTheRunExportsWhatWasAnswered)
{
    Connect();
    SeqStep charge = Step(2000, 1000, true, 600);
    charge.untilCentivolts = 950;
    Run({charge, Step(300, 1000, true, 20)});
    Pump(8000, [&] { return window->Sequencer().StepIndex() == 1; });
    EXPECT_EQ(window->Sequencer().StepIndex(), 1) << "step 1 ended on its voltage";
    WaitEnd(6000);
    ASSERT_FALSE(window->Sequencer().Active());
    bool exported = false;
    window->ExportRun(QString::fromStdString(app.File("run.csv")), [&](bool ok) { exported = ok; });
    ASSERT_TRUE(exported);
    // Every row's current is one the supply answered to IOUT1? during the run.
    std::multiset<std::string> answered;
    const std::vector<Entry> log = Log();
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].kind == "RX" && log[i].bytes == "IOUT1?" && log[i].ms >= runAt &&
            log[i + 1].kind == "TX")
            answered.insert(log[i + 1].bytes);
    std::istringstream csv(ReadFile(app.File("run.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line + "\n", std::string(SequenceRunHeader).substr(0, line.size()) + "\n");
    int rows = 0, endedOnVoltage = 0;
    while (std::getline(csv, line)) {
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        if (line.back() == ',')
            cells.push_back("");
        ASSERT_EQ(cells.size(), 15u) << line;
        const auto found = answered.find(cells[8]);
        ASSERT_NE(found, answered.end()) << cells[8];
        answered.erase(found);
        endedOnVoltage += cells[10] == "voltage";
        ++rows;
    }
    EXPECT_GT(rows, 5);
    EXPECT_EQ(endedOnVoltage, 1);
}

TEST_F(SeqBench, RunFromTheSelectedStepAndNextStep)
{
    Connect();
    window->SetSteps({Step(100, 500, true, 20), Step(200, 500, true, 600), Step(300, 500, true, 600)});
    EXPECT_TRUE(window->PlanLabel->text().startsWith("Plan: 02:02 a pass, 02:02 in all; "))
        << window->PlanLabel->text().toStdString();
    window->ForeverCheck->setChecked(true);
    EXPECT_EQ(window->PlanLabel->text(), "Plan: 02:02 a pass, repeated forever");
    window->ForeverCheck->setChecked(false);
    window->StepTable->setCurrentIndex(window->Model()->index(1, 0));
    runAt = MonotonicMs();
    // The running step's row is painted, and only that one.
    const auto painted = [&] {
        std::vector<int> rows;
        for (int row = 0; row < window->Model()->rowCount(); ++row)
            if (window->Model()->index(row, 0).data(Qt::BackgroundRole).isValid())
                rows.push_back(row);
        return rows;
    };
    window->RunFromButton->click();
    ASSERT_TRUE(window->Sequencer().Active());
    EXPECT_EQ(window->Sequencer().StepIndex(), 1);
    EXPECT_EQ(painted(), std::vector<int>{1});
    ASSERT_TRUE(WaitForChanges(3)); // the step is on the supply
    window->NextButton->click();
    EXPECT_EQ(window->Sequencer().StepIndex(), 2);
    EXPECT_EQ(painted(), std::vector<int>{2});
    ASSERT_TRUE(WaitForChanges(4));
    window->StopButton->click();
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    ASSERT_TRUE(WaitUntil([&] { return !window->Sequencer().Active(); }));
    EXPECT_EQ(painted(), std::vector<int>{});
    EXPECT_EQ(Texts(Changes(runAt)),
              (std::vector<std::string>{"VSET1:02.00", "ISET1:0.500", "OUT1", "VSET1:03.00", "OUT0"}));
}

TEST_F(SeqBench, UndoAndNew)
{
    Connect();
    window->SetSteps({Step(100, 500, true, 20)});
    window->AddButton->click();
    window->StepTable->setCurrentIndex(window->Model()->index(0, 0));
    window->RemoveButton->click();
    ASSERT_EQ(window->Steps().size(), 1u);
    EXPECT_EQ(window->UndoButton->shortcut(), QKeySequence(QKeySequence::Undo)); // Ctrl+Z
    window->UndoButton->click(); // the removal undone
    EXPECT_EQ(window->Steps().size(), 2u);
    window->UndoButton->click(); // the addition undone
    EXPECT_EQ(window->Steps(), (std::vector<SeqStep>{Step(100, 500, true, 20)}));
    window->NewButton->click(); // unsaved: the question is answered "Cancel"
    EXPECT_EQ(window->Steps().size(), 1u);
    ASSERT_FALSE(watcher->boxes.empty());
    EXPECT_EQ(watcher->boxes.back().text, "The table holds steps that are not saved. Clear it?");
    ASSERT_TRUE(window->SaveFile(QString::fromStdString(app.File("plan.csv"))));
    window->NewButton->click(); // saved: cleared without asking
    EXPECT_TRUE(window->Steps().empty());
    window->UndoButton->click();
    EXPECT_EQ(window->Steps().size(), 1u);
}

namespace {
Held Of(const SeqStep& step) { return {step.centivolts, step.milliamps, step.output}; }
} // namespace

// Up and down in voltage and current, the output on and off, and a first step
// while the output is already on: after every command that reached the
// supply, it holds a state that the step before or the step itself allows.
TEST_F(SeqBench, EveryCommandLeavesAStateBothNeighbouringStepsAllow)
{
    Connect({"--load", "10"}, false); // the window opens after the set-up, as a user would
    // The output on at 1 V and 3 A before the run (one at a time: the queue
    // keeps only the latest of a burst).
    for (const auto& hand : std::vector<std::function<void()>>{
             [&] { form->Session().SetVoltage_st("01.00"); }, [&] { form->Session().SetCurrent_st("3.000"); },
             [&] { form->Button3Click(); }}) {
        hand();
        WaitUntil([&] { return form->Session().QueueEmpty(); });
    }
    WaitUntil([&] {
        return form->Session().QueueEmpty() && !form->Session().Timer3.Enabled() && form->Session().setCurrentText == "3.000";
    });
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    Open();
    const Held before{100, 3000, true};
    const std::vector<SeqStep> plan = {
        Step(500, 1000, true, 20), // V up, I down, the output already on
        Step(1200, 100, true, 20), // V up, I down
        Step(300, 500, true, 20),  // V down, I up
        Step(600, 800, true, 20),  // both up
        Step(200, 200, true, 20),  // both down
        Step(800, 300, false, 20), // off
        Step(400, 1000, true, 20), // on again, V down, I up
        Step(1000, 50, true, 20)}; // V up, I down
    Run(plan);
    WaitEnd(30000);
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    const std::vector<std::string> rx = Texts(Changes(runAt));
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.back(), "OUT0");
    // The commands, step by step, as they reached the supply.
    std::size_t at = 0;
    Held state = before, previous = before;
    for (std::size_t k = 0; k < plan.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        const std::size_t count =
            k == 0 ? 3 : StepCommands(plan[k], &plan[k - 1]).size(); // the first sends all three
        ASSERT_LE(at + count, rx.size());
        for (std::size_t i = 0; i < count; ++i, ++at) {
            state = After(state, rx[at]);
            EXPECT_TRUE(Allows(previous, state) || Allows(Of(plan[k]), state)) << rx[at];
        }
        EXPECT_EQ(state, Of(plan[k]));
        previous = Of(plan[k]);
    }
    EXPECT_EQ(at + 1, rx.size()); // and the end's "OUT0"
}

// Stop between a step's two commands with "keep the last step": the rest of
// the step goes out as the run's end, and the status line says which step the
// supply keeps.
TEST_F(SeqBench, StopMidStepWithKeepLeavesAWholeStep)
{
    Connect();
    const std::vector<SeqStep> plan = {Step(500, 1000, true, 20), Step(1200, 100, true, 600)};
    Run(plan, 1, true);
    // The second step lowers the limit first: stop as soon as that reached the supply.
    Pump(8000, [&] {
        const std::vector<std::string> rx = Texts(Changes(runAt));
        return std::find(rx.begin(), rx.end(), "ISET1:0.100") != rx.end();
    });
    window->StopButton->click();
    EXPECT_FALSE(window->Sequencer().Active());
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    Held state;
    for (const std::string& c : Texts(Changes(runAt)))
        state = After(state, c);
    const QString status = window->StatusLabel->text();
    EXPECT_TRUE(status.startsWith("Stopped. The supply keeps step 2")) << status.toStdString();
    EXPECT_EQ(state, Of(plan[1]));
    const std::vector<std::string> rx = Texts(Changes(runAt));
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "OUT0"), 0);
}

// "OUTPUT on" pressed while the run has the output on: the run ends, the
// output stays on: no "OUT0" reaches the supply.
TEST_F(SeqBench, OutputOnMidRunLeavesNoGap)
{
    Connect();
    Run({Step(500, 500, true, 20), Step(600, 500, true, 600)});
    ASSERT_TRUE(WaitForChanges(4)); // the second step has begun
    const double clicked = MonotonicMs();
    form->Button3Click();
    EXPECT_FALSE(window->Sequencer().Active());
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    EXPECT_EQ(Texts(Changes(clicked)), (std::vector<std::string>{"OUT1"}));
    const std::vector<std::string> rx = Texts(Changes(runAt));
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "OUT0"), 0);
    EXPECT_TRUE(window->StatusLabel->text().startsWith(
        "Stopped: changed by hand (OUTPUT on: the output stays on)."))
        << window->StatusLabel->text().toStdString();
}

// COM-Setup confirmed with OK on the same port mid-run: the run ends on that
// supply and says why.
TEST_F(SeqBench, ComSetupOnTheSamePortSaysSo)
{
    Connect();
    Run({Step(500, 500, true, 20), Step(600, 500, true, 600)});
    ASSERT_TRUE(WaitForChanges(3)); // the step is on the supply
    form->Session().readKorad();              // as OK in the port dialog does, the port unchanged
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_TRUE(window->StatusLabel->text().startsWith(
        "Stopped: the connection was set up anew (COM-Setup)"))
        << window->StatusLabel->text().toStdString();
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    const std::vector<std::string> rx = Texts(Changes(runAt));
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(rx.back(), "OUT0");
}

// Closing the window mid-run asks: "Let it run on" hides it and the run goes
// on; a click on the chart's mark opens it again; "Stop the run" stops it.
// When the run ends, the window asks for attention.
TEST_F(SeqBench, ClosingMidRunAsksAndTheChartsMarkReopens)
{
    Connect();
    watcher.reset(); // the boxes are answered here, not dismissed
    Run({Step(500, 500, true, 20), Step(600, 500, true, 600)});
    ASSERT_TRUE(WaitForChanges(1));
    QString asked;
    auto answer = [&](const char* button) {
        QTimer::singleShot(50, [&, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            asked = box->text();
            box->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
    };
    answer("RunOnButton");
    EXPECT_TRUE(window->close());
    EXPECT_NE(asked.indexOf("Stop it, or let it run on"), -1) << asked.toStdString();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->Sequencer().Active());
    // A click on "SEQ 1/2" on the chart.
    const QPoint mark(RunMarkLeft + 8, 8);
    SendMouse(form->Image1, QEvent::MouseButtonPress, mark);
    SendMouse(form->Image1, QEvent::MouseButtonRelease, mark);
    WaitUntil([&] { return window->isVisible(); });
    EXPECT_TRUE(window->isVisible());
    // Elsewhere on the chart a click opens nothing.
    window->hide();
    SendMouse(form->Image1, QEvent::MouseButtonPress, QPoint(300, 150));
    Pump(300); // a window for the window, which must not open
    EXPECT_FALSE(window->isVisible());
    window->show();
    answer("StopRunButton");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->Sequencer().Active());
    EXPECT_TRUE(window->StatusLabel->text().startsWith("Stopped."))
        << window->StatusLabel->text().toStdString();
}

// The Ramp dialog proposes and accepts only what the line can keep: in an
// empty table the first step sends all three values, 1.5 s.
TEST_F(SeqBench, TheRampDialogSaysAndKeepsTheMinimum)
{
    Connect();
    window->SetSteps({});
    QString said;
    double proposed = 0, minimum = 0;
    watcher->onDialog = [&](QWidget* w) {
        if (w->objectName() != "RampDialog")
            return;
        auto* seconds = w->findChild<QDoubleSpinBox*>(QStringLiteral("StepDuration"));
        said = w->findChild<QLabel*>(QStringLiteral("RampMinimum"))->text();
        proposed = seconds->value();
        minimum = seconds->minimum();
        seconds->setValue(1.0); // below: not taken
        static_cast<QDialog*>(w)->accept();
    };
    window->RampClick();
    EXPECT_EQ(said, "At least 1.5 s a step: what each step sends takes that long on the line.");
    EXPECT_DOUBLE_EQ(proposed, 1.5);
    EXPECT_DOUBLE_EQ(minimum, 1.5);
    ASSERT_EQ(window->Steps().size(), 10u);
    EXPECT_EQ(window->Steps()[0].deciseconds, 15);
    window->RunButton->click(); // Run takes it
    EXPECT_TRUE(window->Sequencer().Active()) << window->StatusLabel->text().toStdString();
    window->StopButton->click();
}

// The run log: "Log to file..." before Run; the rows go to the file as they
// come, the same as "Export run..." writes afterwards, charge and energy at
// the end of each row. Ah against the integral of the simulator's answers.
TEST_F(SeqBench, TheRunLogHoldsTheRowsAndTheChargeMatchesTheSupplysAnswers)
{
    Connect();
    const std::string log = app.File("run-log.csv");
    window->LogTo(QString::fromStdString(log));
    Run({Step(500, 1000, true, 40), Step(300, 1000, true, 40)});
    EXPECT_TRUE(window->LogCheck->isChecked());
    WaitEnd(15000);
    ASSERT_FALSE(window->Sequencer().Active());
    EXPECT_FALSE(window->LogCheck->isChecked()); // the next run asks for a new file
    EXPECT_NE(window->StatusLabel->text().indexOf(" Ah, "), -1)
        << window->StatusLabel->text().toStdString();
    const std::string exported = app.File("export.csv");
    bool saved = false;
    window->ExportRun(QString::fromStdString(exported), [&](bool ok) { saved = ok; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadFile(log), ReadFile(exported));
    // The simulator's answers to IOUT1?, by its clock: the trapezoid over
    // those of each step once its commands are out.
    const std::vector<Entry> entries = Log();
    double ah = 0;
    std::vector<std::pair<double, double>> step;
    auto close = [&] {
        for (std::size_t i = 1; i < step.size(); ++i)
            ah += (step[i - 1].second + step[i].second) / 2 * (step[i].first - step[i - 1].first) /
                  3.6e6;
        step.clear();
    };
    bool asked = false;
    for (const Entry& e : entries) {
        if (e.ms < runAt)
            continue;
        if (e.kind == "RX" && e.bytes.find('?') == std::string::npos)
            close(); // a command: a new step (or its next command) begins
        if (e.kind == "RX")
            asked = e.bytes == "IOUT1?";
        else if (e.kind == "TX" && asked)
            step.emplace_back(e.ms, std::stod(e.bytes));
    }
    close();
    const double counted = window->Sequencer().ChargeAh();
    EXPECT_GT(counted, 0.5 * 3.0 / 3600);
    EXPECT_NEAR(counted, ah, ah * 0.05);
}

// A full disk mid-run: the run log stops with a message naming the file and
// the reason, keeps its whole rows, and the run goes on.
TEST_F(SeqBench, AFullDiskStopsTheRunLogNotTheRun)
{
    Connect();
    const std::string log = app.File("run-log.csv");
    window->LogTo(QString::fromStdString(log));
    {
        const SizeLimit full(1000); // the header and a few rows
        Run({Step(500, 1000, true, 20), Step(300, 1000, true, 600)});
        Pump(8000, [&] { return !watcher->boxes.empty(); });
    }
    ASSERT_EQ(watcher->boxes.size(), 1u);
    EXPECT_NE(watcher->boxes[0].text.indexOf("The run log stopped: writing to"), -1)
        << watcher->boxes[0].text.toStdString();
    EXPECT_NE(watcher->boxes[0].text.indexOf("the run goes on"), -1);
    EXPECT_TRUE(window->Sequencer().Active());
    const std::string text = ReadFile(log);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_EQ(text.rfind(SequenceRunHeader, 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n"); // whole rows only
    const std::size_t rows = std::size_t(std::count(text.begin(), text.end(), '\n')) - 1;
    EXPECT_GE(rows, 2u);
    const std::size_t measured = window->Sequencer().RunRows().size();
    WaitUntil([&] { return window->Sequencer().RunRows().size() > measured; });
    EXPECT_GT(window->Sequencer().RunRows().size(), measured); // the run goes on measuring
    window->StopButton->click();
}
