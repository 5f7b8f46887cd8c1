// The curve tracer against the simulated supply running as its own process:
// a resistor, an LED, the limits, and the events that stop a sweep.
#include "measure/ivcurve.h"
#include "tests/heldstate.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"
#include "ui/curvewindow.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {
struct CurveBench : testing::Test {
    RuntimeDir runtime;
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TComSetup> dialog;
    std::unique_ptr<BoxWatcher> watcher;
    TCurveWindow* window = nullptr;

    void TearDown() override
    {
        dialog.reset();
        form.reset();
        watcher.reset();
    }
    // The simulator with args, the panel connected to it, the curve window open.
    void Connect(std::vector<std::string> args)
    {
        sim = std::make_unique<SimProcess>(std::move(args),
                                           runtime.Path() + "virtual-serial/ka3005p-sim");
        watcher = std::make_unique<BoxWatcher>();
        watcher->onDialog = [this](QWidget* w) {
            auto* d = static_cast<TComSetup*>(w);
            d->PortComboBox->setCurrentIndex(
                d->PortComboBox->findText(QString::fromStdString(sim->Link())));
            d->Button1->click();
        };
        form = std::make_unique<TForm1>(app.Path());
        dialog = std::make_unique<TComSetup>(&form->Session().ComPort1);
        form->ComSetup = dialog.get();
        form->show();
        WaitUntil([&] { return form->Session().Timer1.Enabled() && !form->Session().Timer3.Enabled(); });
        ASSERT_TRUE(form->Session().Timer1.Enabled());
        form->CurveClick();
        window = form->CurveWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
    }
    // A quick voltage sweep: one reading of each a point, the shortest settle.
    void SetVoltageSweep(double from, double to, double step, double held)
    {
        window->SweptCombo->setCurrentIndex(0);
        window->FromSpin->setValue(from);
        window->ToSpin->setValue(to);
        window->StepSpin->setValue(step);
        window->HeldSpin->setValue(held);
        window->SettleSpin->setValue(0.2);
        window->ReadingsSpin->setValue(1);
    }
    void RunToEnd(int ms = 60000)
    {
        window->RunButton->click();
        ASSERT_TRUE(window->Tracer.Running()) << window->WordLabel->text().toStdString();
        Pump(ms, [&] { return !window->Tracer.Running(); });
        ASSERT_FALSE(window->Tracer.Running());
        ASSERT_TRUE(sim->WaitForMoreRx()); // the end's commands have been read
    }
    const std::vector<PointReadings>& Points() { return window->Tracer.Curves().back().points; }
    // The table as its view shows it.
    QAbstractItemModel& Table() { return *window->Table->model(); }
    QString Cell(int row, int column) { return Table().index(row, column).data().toString(); }
    std::vector<std::string> SetCommands()
    {
        std::vector<std::string> out;
        for (const std::string& c : sim->LogLines("RX"))
            if (c.rfind("VSET1:", 0) == 0 || c.rfind("ISET1:", 0) == 0 || c.rfind("OUT", 0) == 0)
                out.push_back(c);
        return out;
    }
};

// Least squares through the origin's neighbourhood: slope of current on voltage.
double Slope(const std::vector<PointReadings>& points, double maxVolts)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const PointReadings& p : points) {
        if (p.MeanVolts() > maxVolts)
            continue;
        n += 1;
        sx += p.MeanVolts();
        sy += p.MeanAmps();
        sxx += p.MeanVolts() * p.MeanVolts();
        sxy += p.MeanVolts() * p.MeanAmps();
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}
} // namespace

TEST_F(CurveBench, ResistorGivesItsSlopeAndTheLimitLiesFlat)
{
    Connect({"--load", "10"});
    SetVoltageSweep(0, 30, 2.5, 2.0);
    RunToEnd();
    EXPECT_EQ(window->WordLabel->text(), "Done: 13 points.");
    ASSERT_EQ(Points().size(), 13u);
    EXPECT_NEAR(Slope(Points(), 19.9), 0.1, 0.002);
    for (const PointReadings& p : Points())
        if (p.point.centivolts > 2000) { // above the current limit: constant current
            EXPECT_DOUBLE_EQ(p.MeanAmps(), 2.0);
        }
    // The supply saw the held limit, the points in order and the output switched.
    std::vector<std::string> expected{"ISET1:2.000"};
    for (int cv = 0; cv <= 3000; cv += 250)
        expected.push_back("VSET1:" + VoltsText(cv));
    expected.insert(expected.begin() + 2, "OUT1");
    expected.push_back("OUT0");
    EXPECT_EQ(SetCommands(), expected);
    EXPECT_FALSE(form->RunActive());
    WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
    EXPECT_EQ(form->Session().setVoltageText, "30.00"); // the panel shows what the sweep left set
    EXPECT_EQ(form->USetLabel->text(), "30.00 V");

    // The exported CSV holds what the table shows.
    ASSERT_TRUE(window->ExportTo(QString::fromStdString(app.File("curve.csv"))));
    std::istringstream csv(ReadFile(app.File("curve.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line + "\n", std::string(CurveCsvHeader).substr(0, line.size()) + "\n");
    ASSERT_EQ(Table().rowCount(), 13);
    for (int r = 0; r < Table().rowCount(); ++r) {
        ASSERT_TRUE(std::getline(csv, line));
        ASSERT_EQ(line.back(), '\r');
        QStringList cells;
        for (int c = 0; c < Table().columnCount(); ++c)
            cells << Cell(r, c);
        EXPECT_EQ(line, cells.join(',').toStdString() + "\r");
    }
    EXPECT_FALSE(std::getline(csv, line));
}

TEST_F(CurveBench, LedIsFlatBelowTheKneeAndRisesAfterIt)
{
    Connect({"--led", "2.0"});
    SetVoltageSweep(0, 3.5, 0.25, 1.0);
    RunToEnd();
    ASSERT_EQ(Points().size(), 15u);
    double last = -1;
    for (const PointReadings& p : Points()) {
        if (p.point.centivolts <= 175) {
            EXPECT_LE(p.MeanAmps(), 0.001) << p.point.centivolts;
        }
        if (p.point.centivolts >= 200) {
            EXPECT_GT(p.MeanAmps(), last) << p.point.centivolts;
            last = p.MeanAmps();
        }
    }
    EXPECT_GT(last, 0.3);
}

// The stop current is the sweep's current limit: the LED never carries more,
// and the sweep ends where the supply limits the current.
TEST_F(CurveBench, AStopCurrentIsTheCurrentLimitNoReadingAboveIt)
{
    Connect({"--led", "2.0"});
    double most = 0.0;
    form->Session().AddAddOn([&](const PanelEvent& e) {
        if (e.kind == PanelEvent::Kind::Current && e.value)
            most = std::max(most, *e.value);
    });
    SetVoltageSweep(1.5, 5, 0.25, 1.0);
    window->StopAmpsSpin->setValue(0.02);
    RunToEnd();
    ASSERT_GE(Points().size(), 2u);
    EXPECT_LE(most, 0.020);
    EXPECT_EQ(SetCommands().front(), "ISET1:0.020"); // the smaller of 1 A and 0.02 A
    EXPECT_TRUE(window->WordLabel->text().startsWith(QStringLiteral("Stopped at ")))
        << window->WordLabel->text().toStdString();
    EXPECT_LT(Points().back().point.centivolts, 500); // it ended where the limit held
    EXPECT_EQ(SetCommands().back(), "OUT0");
}

TEST_F(CurveBench, AChangeByHandStopsTheSweepWithTheEndFirst)
{
    Connect({"--load", "10"});
    SetVoltageSweep(0, 10, 1, 1.0);
    window->RunButton->click();
    Pump(10000, [&] { return window->Tracer.PointsDone() >= 2; });
    EXPECT_TRUE(form->RunActive());
    form->Button16->click(); // 5 V by hand
    EXPECT_FALSE(window->Tracer.Running());
    EXPECT_EQ(window->WordLabel->text(), "Stopped: you changed the supply by hand.");
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    const std::vector<std::string> commands = SetCommands();
    ASSERT_GE(commands.size(), 2u); // the end's command, then the user's
    EXPECT_EQ(commands[commands.size() - 2], "OUT0");
    EXPECT_EQ(commands.back(), "VSET1:05.00");
    EXPECT_FALSE(form->RunActive());
}

// A click on a slider mid-sweep is two changes by hand (press, release): the
// sweep ends at the first with its "OUT0"; the slider's values follow it and
// the output stays off.
TEST_F(CurveBench, ASliderClickMidSweepStillEndsWithTheOutputOff)
{
    Connect({"--load", "10"});
    SetVoltageSweep(1, 3, 0.1, 0.5);
    window->RunButton->click();
    Pump(10000, [&] { return window->Tracer.PointsDone() >= 2; });
    ASSERT_TRUE(window->Tracer.Running());
    const std::size_t before = SetCommands().size();
    form->VoltTrackBar->triggerAction(QAbstractSlider::SliderPageStepAdd); // the press
    form->VoltTrackBar->triggerAction(QAbstractSlider::SliderNoAction);    // the release
    EXPECT_FALSE(window->Tracer.Running());
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    const std::vector<std::string> commands = SetCommands();
    ASSERT_GT(commands.size(), before + 1);
    EXPECT_EQ(commands[before], "OUT0");
    for (std::size_t i = before + 1; i < commands.size(); ++i)
        EXPECT_EQ(commands[i].rfind("VSET1:", 0), 0u) << commands[i];
}

// The sliders follow the sweep's points: a stray touch of a slider mid-sweep
// (a wheel notch, a click on the handle) sends a value near the point the
// supply holds, never the set-point from before the sweep.
TEST_F(CurveBench, AStrayTouchMidSweepSendsThePointNotTheOldSetPoint)
{
    Connect({"--load", "10"});
    form->Button25->click(); // 24 V by hand, output off
    WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
    ASSERT_EQ(form->USetLabel->text(), "24.00 V");
    SetVoltageSweep(1, 3, 0.5, 0.5);
    window->RunButton->click();
    Pump(10000, [&] { return window->Tracer.PointsDone() >= 2; });
    ASSERT_TRUE(window->Tracer.Running());
    form->MilliVoltTrackBar->triggerAction(QAbstractSlider::SliderSingleStepSub); // at 0: no move
    EXPECT_FALSE(window->Tracer.Running());
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    std::string stray;
    for (const std::string& c : SetCommands())
        if (c.rfind("VSET1:", 0) == 0)
            stray = c;
    ASSERT_EQ(stray.size(), 11u);
    const double volts = std::stod(stray.substr(6));
    EXPECT_GE(volts, 1.0) << stray;
    EXPECT_LE(volts, 3.0) << stray;
}

TEST_F(CurveBench, AVanishedPortStopsTheSweep)
{
    Connect({"--load", "10", "--vanish-after", "4"});
    SetVoltageSweep(0, 30, 0.5, 1.0);
    window->RunButton->click();
    ASSERT_TRUE(window->Tracer.Running());
    Pump(8000, [&] { return !window->Tracer.Running(); });
    EXPECT_FALSE(window->Tracer.Running());
    EXPECT_EQ(window->WordLabel->text(), "Stopped: the connection to the supply was lost.");
    EXPECT_FALSE(form->RunActive());
}

// OK in the port dialog on the same port identifies the supply again: the
// sweep ends with its "OUT0" and says so, not that the line was lost.
TEST_F(CurveBench, ComSetupOnTheSamePortSaysSo)
{
    Connect({"--load", "10"});
    SetVoltageSweep(0, 10, 1, 1.0);
    window->RunButton->click();
    Pump(10000, [&] { return window->Tracer.PointsDone() >= 1; });
    ASSERT_TRUE(window->Tracer.Running());
    form->Session().readKorad(); // as OK in the port dialog does, the port unchanged
    EXPECT_FALSE(window->Tracer.Running());
    EXPECT_EQ(window->WordLabel->text(), "Stopped: the connection was set up anew (COM-Setup).");
    EXPECT_FALSE(form->RunActive());
}

TEST_F(CurveBench, AnOcpTripStopsTheSweep)
{
    Connect({"--load", "10"});
    form->Button10->click(); // OCP on, before the sweep
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    SetVoltageSweep(0, 10, 1, 0.3);
    RunToEnd(20000);
    EXPECT_EQ(window->WordLabel->text(),
              "Stopped: the output was found off; the over-current protection tripped.");
    // The trip came at the first point beyond 3 V; no point above it was measured.
    for (const PointReadings& p : Points())
        EXPECT_LE(p.point.centivolts, 300);
    EXPECT_LE(SetCommands().size(), 9u);
}

TEST_F(CurveBench, RefusedWhileAnotherRunHoldsTheLineAndShownOnTheChart)
{
    Connect({"--load", "10"});
    ASSERT_TRUE(form->Session().ClaimRun(QStringLiteral("SEQ 1/3")));
    SetVoltageSweep(0, 1, 0.5, 1.0);
    window->RunButton->click();
    EXPECT_FALSE(window->Tracer.Running());
    EXPECT_EQ(window->WordLabel->text(), "Another run (a sequence) is going on: stop it first.");
    form->Session().EndRun(false);
    window->RunButton->click();
    EXPECT_TRUE(window->Tracer.Running());
    EXPECT_TRUE(form->RunActive());
    // Closing the panel ends the sweep and sends "OUT0" last.
    window->close(); // hides the window and stops nothing
    EXPECT_TRUE(window->Tracer.Running());
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(window->Tracer.Running());
    ASSERT_TRUE(sim->WaitForLastRx("OUT0"));
    sim->Stop();
    EXPECT_EQ(sim->LogLines("RX").back(), "OUT0");
}

TEST_F(CurveBench, SweepingTheCurrentLimitHoldsTheVoltage)
{
    Connect({"--led", "2.0"});
    window->SweptCombo->setCurrentIndex(1); // "Current limit"
    EXPECT_EQ(window->HeldLabel->text(), "Voltage &held");
    window->FromSpin->setValue(0.05);
    window->ToSpin->setValue(0.2);
    window->StepSpin->setValue(0.05);
    window->HeldSpin->setValue(5.0);
    window->SettleSpin->setValue(0.2);
    window->ReadingsSpin->setValue(2);
    RunToEnd();
    ASSERT_EQ(Points().size(), 4u);
    double volts = 0;
    for (const PointReadings& p : Points()) { // the LED takes the limit; its voltage rises
        EXPECT_NEAR(p.MeanAmps(), p.point.milliamps / 1000.0, 0.0015);
        EXPECT_EQ(p.point.centivolts, 500);
        EXPECT_GT(p.MeanVolts(), volts);
        volts = p.MeanVolts();
    }
    const std::vector<std::string> commands = SetCommands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "VSET1:05.00");
    EXPECT_EQ(commands[1], "ISET1:0.050");
    EXPECT_EQ(commands[2], "OUT1");
}

TEST_F(CurveBench, WhatCannotBeSetCannotBeTyped)
{
    Connect({"--load", "10"});
    struct Case {
        QDoubleSpinBox* spin;
        const char* typed;
        double value;
    };
    const Case cases[] = {{window->ToSpin, "45", 4.0},     // 45 V: the 5 is refused
                          {window->FromSpin, "1x2", 12.0}, // not a number: the x is refused
                          {window->HeldSpin, "9", 1.0},    // above 5.099 A: the 1 A stays
                          {window->SettleSpin, "99", 9.0},
                          {window->FromSpin, "1,5", 1.5}, // a decimal comma: not 15 V
                          {window->HeldSpin, "0,25", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.spin->setFocus();
        c.spin->selectAll();
        for (const char* k = c.typed; *k; ++k)
            QTest::keyClick(c.spin, *k);
        QTest::keyClick(c.spin, Qt::Key_Tab);
        EXPECT_DOUBLE_EQ(c.spin->value(), c.value);
    }
    EXPECT_EQ(window->ToSpin->toolTip().toStdString(), "0.00 to 30.99 V"); // what it takes
    window->SweptCombo->setCurrentIndex(1); // the current's range and resolution
    EXPECT_DOUBLE_EQ(window->ToSpin->maximum(), 5.099);
    EXPECT_EQ(window->ToSpin->decimals(), 3);
    EXPECT_EQ(window->ToSpin->toolTip().toStdString(), "0.000 to 5.099 A");
    EXPECT_EQ(window->HeldSpin->toolTip().toStdString(), "0.00 to 30.99 V");
}

TEST_F(CurveBench, TheSettingsShowTheirPlanBeforeRunAndTheRunAfterIt)
{
    Connect({"--load", "10"});
    struct Case {
        double from, to, step;
        int count; // 0: by step
        bool both;
        const char* progress;
        int countShown;   // what the number-of-points box says
        double stepShown; // what the step box says
    };
    const Case cases[] = {
        {0, 10, 0.5, 0, false, "21 points planned", 21, 0.5},
        {0, 10, 3, 0, false, "5 points planned", 5, 3},      // 0 3 6 9, and the end
        {0, 10, 0.5, 0, true, "41 points planned", 21, 0.5}, // the turn measured once
        {10, 0, 0, 11, false, "11 points planned", 11, 1},
        {5, 5, 0.5, 0, false, "From and To must differ.", -1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        window->SpacingCombo->setCurrentIndex(c.count ? 1 : 0);
        window->FromSpin->setValue(c.from);
        window->ToSpin->setValue(c.to);
        if (c.count)
            window->CountSpin->setValue(c.count);
        else
            window->StepSpin->setValue(c.step);
        window->BothCheck->setChecked(c.both);
        EXPECT_EQ(window->Progress->text().toStdString(), c.progress);
        if (c.countShown > 0) {
            EXPECT_EQ(window->CountSpin->value(), c.countShown);
        }
        EXPECT_DOUBLE_EQ(window->StepSpin->value(), c.stepShown);
    }
    window->SpacingCombo->setCurrentIndex(0);
    SetVoltageSweep(1, 2, 0.5, 0.5);
    RunToEnd();
    EXPECT_EQ(window->Progress->text().toStdString(), "3 / 3 points");
    window->ToSpin->setValue(3);
    EXPECT_EQ(window->Progress->text().toStdString(), "5 points planned");
}

// A sweep both ways: the table and the exported files tell the way out from
// the way back, and "Export all" holds every curve with its number and legend.
// The table is emptied once as the sweep starts, then takes each point as a
// row appended after the last.
TEST_F(CurveBench, BothWaysAreMarkedInTheTableAndTheFiles)
{
    Connect({"--load", "10"});
    SetVoltageSweep(1, 3, 1, 1.0);
    window->BothCheck->setChecked(true);
    QSignalSpy resets(&Table(), &QAbstractItemModel::modelReset);
    QSignalSpy appended(&Table(), &QAbstractItemModel::rowsInserted);
    RunToEnd();
    ASSERT_EQ(Points().size(), 5u); // 1 2 3 2 1
    EXPECT_EQ(resets.count(), 1);
    int next = 0;
    for (const QList<QVariant>& rows : appended) {
        EXPECT_EQ(rows.at(1).toInt(), next);
        next = rows.at(2).toInt() + 1;
    }
    EXPECT_EQ(next, 5);
    QStringList directions;
    for (int r = 0; r < Table().rowCount(); ++r)
        directions << Cell(r, 8);
    EXPECT_EQ(directions, (QStringList{"up", "up", "up", "down", "down"}));
    ASSERT_TRUE(window->ExportTo(QString::fromStdString(app.File("one.csv"))));
    const std::string one = ReadFile(app.File("one.csv"));
    EXPECT_NE(one.find(",up\r\n"), std::string::npos);
    EXPECT_EQ(one.rfind(",down\r\n"), one.size() - 7);
    RunToEnd(); // a second curve
    ASSERT_TRUE(window->ExportAllTo(QString::fromStdString(app.File("all.csv"))));
    const std::string all = ReadFile(app.File("all.csv"));
    EXPECT_EQ(all.rfind("curve,legend,set_voltage_V,", 0), 0u);
    int first = 0, second = 0;
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        first += line.rfind("1,\"", 0) == 0;
        second += line.rfind("2,\"", 0) == 0;
    }
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 5);
    window->LogCheck->setChecked(true); // the plot on a log axis: drawn, nothing thrown
    EXPECT_FALSE(window->PlotPicture().isNull());
}


// With the output on, the sweep's first commands pass only through states that
// lie within what the supply held before or within the first point: what goes
// down goes first. The simulator's log is what reached the supply.
TEST_F(CurveBench, TheStartPassesOnlyThroughStatesEitherEndAllows)
{
    Connect({"--load", "10"});
    struct Case {
        bool sweepVolts;
        const char *volts, *amps; // held by hand, output on
        double from, held;        // the first point
    } const cases[] = {
        {true, "05.00", "1.000", 12.0, 0.1}, // V up, I down: the limit first
        {true, "12.00", "0.100", 5.0, 1.0},  // V down, I up: the voltage first
        {false, "05.00", "1.000", 0.1, 12.0},
        {false, "12.00", "0.100", 1.0, 5.0},
        {true, "12.00", "1.000", 5.0, 0.1}, // both down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V " << c.amps << " A to " << c.from);
        form->Session().SetVoltage_st(c.volts);
        form->Session().SetCurrent_st(c.amps);
        form->Button3Click(); // output on
        WaitUntil([&] { return form->Session().QueueEmpty() && !form->Session().Timer3.Enabled(); });
        const std::size_t before = SetCommands().size();
        window->SweptCombo->setCurrentIndex(c.sweepVolts ? 0 : 1);
        window->FromSpin->setValue(c.from);
        window->ToSpin->setValue(c.sweepVolts ? c.from + 1 : c.from + 0.1);
        window->StepSpin->setValue(c.sweepVolts ? 1 : 0.1);
        window->HeldSpin->setValue(c.held);
        window->SettleSpin->setValue(0.2);
        window->ReadingsSpin->setValue(1);
        window->RunButton->click();
        Pump(10000, [&] { return window->Tracer.PointsDone() >= 1; });
        window->StopButton->click();
        ASSERT_TRUE(WaitUntilSent(*form, *sim));
        const std::vector<std::string> commands = SetCommands();
        Held state;
        for (std::size_t i = 0; i < before; ++i)
            state = After(state, commands[i]);
        const Held start = state;
        ASSERT_TRUE(start.out);
        const Held first{int(std::lround((c.sweepVolts ? c.from : c.held) * 100)),
                         int(std::lround((c.sweepVolts ? c.held : c.from) * 1000)), true};
        ASSERT_GE(commands.size(), before + 3);
        for (std::size_t i = before; i < before + 3; ++i) {
            state = After(state, commands[i]);
            EXPECT_TRUE(Within(state, start) || Within(state, first))
                << "after " << commands[i] << ": " << state.cv << " cV " << state.ma << " mA";
        }
        EXPECT_EQ(state.cv, first.cv);
        EXPECT_EQ(state.ma, first.ma);
    }
}

// On the LED, both ways with a stop current: the sweep turns round where the
// supply limits the current and traces the way back down, marked "down"; the
// LED never carries more than the stop current.
TEST_F(CurveBench, BothWaysTurnsRoundAtTheStopCurrentOnTheLed)
{
    Connect({"--led", "2.0"});
    double most = 0.0;
    form->Session().AddAddOn([&](const PanelEvent& e) {
        if (e.kind == PanelEvent::Kind::Current && e.value)
            most = std::max(most, *e.value);
    });
    SetVoltageSweep(1.5, 5, 0.25, 1.0);
    window->StopAmpsSpin->setValue(0.02);
    window->BothCheck->setChecked(true);
    RunToEnd();
    EXPECT_LE(most, 0.020);
    std::vector<int> up, down;
    for (const PointReadings& p : Points())
        (p.point.returning ? down : up).push_back(p.point.centivolts);
    ASSERT_GE(up.size(), 2u);
    EXPECT_LT(up.back(), 500); // turned where the limit held, not at the end
    std::vector<int> back(up.rbegin() + 1, up.rend());
    EXPECT_EQ(down, back); // every point below the turn, down again
    EXPECT_TRUE(window->WordLabel->text().contains(QStringLiteral("Turned round at ")))
        << window->WordLabel->text().toStdString();
    EXPECT_TRUE(CurveLegend(window->Tracer.Curves().back()).contains(QStringLiteral("both ways")));
    ASSERT_EQ(Table().rowCount(), int(up.size() + down.size()));
    EXPECT_EQ(Cell(Table().rowCount() - 1, 8), "down");
    // What reached the supply: up to the turn, then down, then the end.
    std::vector<int> volts;
    for (const std::string& c : SetCommands())
        if (c.rfind("VSET1:", 0) == 0)
            volts.push_back(int(std::lround(std::stod(c.substr(6)) * 100)));
    std::vector<int> expected = up;
    expected.insert(expected.end(), back.begin(), back.end());
    EXPECT_EQ(volts, expected);
    EXPECT_EQ(SetCommands().back(), "OUT0");
}

// Curves keep their numbers: a ninth pushes the oldest out and renumbers
// nothing; the colours and "Export all" follow the numbers.
TEST_F(CurveBench, ANinthCurveRenumbersNothing)
{
    Connect({"--load", "10"});
    SetVoltageSweep(1, 2, 1, 1.0);
    for (int i = 0; i < MaxCurves; ++i)
        RunToEnd();
    const QString third = window->CurveCombo->itemText(2);
    ASSERT_TRUE(third.startsWith(QStringLiteral("3: ")));
    EXPECT_TRUE(window->WordLabel->text().contains(QStringLiteral("Curve 1 (")));
    RunToEnd(); // the ninth
    const auto& curves = window->Tracer.Curves();
    ASSERT_EQ(curves.size(), std::size_t(MaxCurves));
    EXPECT_EQ(window->CurveCombo->itemText(1), third); // the same curve, the same name
    for (int i = 0; i < MaxCurves; ++i) {
        EXPECT_EQ(curves[std::size_t(i)].number, i + 2);
        EXPECT_TRUE(window->CurveCombo->itemText(i).startsWith(QString::number(i + 2) + ": "));
    }
    EXPECT_EQ(CurveColour(3), 0x008000u);      // curve 3 stays green
    EXPECT_EQ(CurveColour(9), CurveColour(1)); // the new one takes the colour the oldest left
    // The legend of the plot shows each curve's colour beside its number.
    const PlotLayout layout =
        LayOutPlot(curves, {TCurveWindow::PlotWidth, TCurveWindow::PlotHeight}, false, false,
                   window->PlotFont());
    const QImage picture = window->PlotPicture();
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const QRect swatch = layout.swatches[i];
        EXPECT_EQ(picture.pixel(swatch.center()) & 0xffffff, CurveColour(curves[i].number)) << i;
    }
    ASSERT_TRUE(window->ExportAllTo(QString::fromStdString(app.File("all.csv"))));
    std::istringstream lines(ReadFile(app.File("all.csv")));
    std::string line;
    std::getline(lines, line);
    std::vector<int> numbers;
    while (std::getline(lines, line))
        if (numbers.empty() || numbers.back() != std::stoi(line))
            numbers.push_back(std::stoi(line));
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
}

// Closing the window (its button or Escape) while a sweep runs asks whether to
// stop it or let it run on; the question waits without blocking anything.
TEST_F(CurveBench, ClosingMidSweepAsksToStopOrLetItRunOn)
{
    Connect({"--load", "10"});
    watcher.reset(); // the test answers the question itself
    SetVoltageSweep(0, 30, 0.5, 1.0);
    struct Case {
        bool escape;
        const char* answer;
        bool runsOn;
    } const cases[] = {{false, "Let it run on", true}, {true, "Stop the run", false}};
    window->RunButton->click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        form->CurveClick();
        if (c.escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            window->close();
        ASSERT_TRUE(window->StopOrRunOn);
        EXPECT_TRUE(window->isVisible()); // not before an answer
        EXPECT_TRUE(window->Tracer.Running());
        QStringList captions;
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* b : window->StopOrRunOn->buttons()) {
            captions << b->text();
            if (b->text() == c.answer)
                answer = b;
        }
        captions.sort();
        EXPECT_EQ(captions, (QStringList{"Let it run on", "Stop the run"}));
        EXPECT_EQ(window->StopOrRunOn->defaultButton()->text(), "Let it run on");
        ASSERT_NE(answer, nullptr);
        answer->click();
        WaitUntil([&] { return !window->StopOrRunOn; });
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->Tracer.Running(), c.runsOn);
        EXPECT_EQ(form->RunActive(), c.runsOn);
    }
    EXPECT_EQ(window->WordLabel->text(), "Stopped by you.");
    ASSERT_TRUE(WaitUntilSent(*form, *sim));
    EXPECT_EQ(SetCommands().back(), "OUT0");
}

// The message line shows its text whole at the window's default width,
// wrapped between words; the window still fits a screen of 960 x 600 logical
// pixels (1920 x 1200 at scale 2) with its frame.
TEST_F(CurveBench, TheMessageLineIsShownWhole)
{
    Connect({"--load", "10"});
    ASSERT_TRUE(form->Session().ClaimRun(QStringLiteral("SEQ 1/3")));
    window->RunButton->click();
    form->Session().EndRun(false);
    const QString path =
        QString::fromStdString(app.File("no such folder/") + std::string(60, 'p') + "/plot.png");
    auto unspaced = [](QString t) { return t.remove(QLatin1Char(' ')); };
    for (int save = 0; save < 2; ++save) {
        if (save)
            window->SavePlotTo(path, window->PlotPicture());
        Pump(100); // the label's layout runs (posted events, no timer)
        const QString text = window->WordLabel->text();
        SCOPED_TRACE(text.toStdString());
        const QStringList shown = window->WordShown();
        EXPECT_EQ(unspaced(shown.join(QString())), unspaced(text)); // nothing left out
        EXPECT_EQ(shown.size() > 1, bool(save));
        const QFontMetrics m = window->WordLabel->fontMetrics();
        const QRect room = window->WordLabel->contentsRect();
        EXPECT_GE(room.height(), int(shown.size()) * m.lineSpacing());
        for (const QString& line : shown)
            EXPECT_LE(m.horizontalAdvance(line), room.width()) << line.toStdString();
    }
    window->SavePlotTo(QString::fromStdString(app.File(std::string(3000, 'x'))), {});
    EXPECT_EQ(window->WordShown().size(), TCurveWindow::WordLines); // the most it takes
    EXPECT_LE(window->minimumSizeHint().width(), 960);
    EXPECT_LE(window->minimumSizeHint().height(), 600 - 40) << "no room for a title bar";
}
