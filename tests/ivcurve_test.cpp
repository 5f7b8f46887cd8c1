// The curve tracer's logic without a window: points, averaging, limits, rows,
// and the tracer on the real supply session over a fake line, whose supply
// takes time to follow.
#include "control/curvetracer.h"
#include "measure/ivcurve.h"
#include "tests/helpers.h"
#include "tests/linebench.h"

#include <gtest/gtest.h>

namespace {
std::vector<int> Swept(const PointList& list, SweepQuantity q)
{
    std::vector<int> v;
    for (const SweepPoint& p : list.points)
        v.push_back((q == SweepQuantity::Voltage ? p.centivolts : p.milliamps) *
                    (p.returning ? -1 : 1)); // the way back as negative numbers
    return v;
}
} // namespace

TEST(SweepPoints, DirectionsRoundingStepAndCount)
{
    struct Case {
        SweepQuantity q;
        double from, to;
        bool byCount;
        double step;
        int count;
        bool both;
        std::vector<int> expected;
    };
    const auto V = SweepQuantity::Voltage, I = SweepQuantity::Current;
    const Case cases[] = {
        {V, 0, 1, false, 0.25, 0, false, {0, 25, 50, 75, 100}},
        {V, 1, 0, false, 0.3, 0, false, {100, 70, 40, 10, 0}}, // the end off the grid, kept
        {V, 0, 1, true, 0, 3, false, {0, 50, 100}},
        {V, 0, 0.02, true, 0, 5, false, {0, 1, 2}},           // the resolution merges points
        {V, 0.004, 0.016, false, 0.006, 0, false, {0, 1, 2}}, // rounded to 10 mV
        {V, 0, 2, false, 1, 0, true, {0, 100, 200, -100, -0}},
        {I, 0.1, 0.3, false, 0.1, 0, false, {100, 200, 300}},
        {I, 0.5, 0.1, true, 0, 2, true, {500, 100, -500}},
        {V, 0, 30.99, false, 0.01, 0, false, {}}, // 3100 points: too many
        {V, 5, 5, false, 1, 0, false, {}},
        {V, 0, 1, false, 0.004, 0, false, {}}, // a step that rounds to nothing
        {V, 0, 31.5, false, 1, 0, false, {}},
        {I, 0, 1, true, 0, 1001, false, {}},
    };
    for (const Case& c : cases) {
        SweepSettings s;
        s.swept = c.q;
        s.from = c.from;
        s.to = c.to;
        s.byCount = c.byCount;
        s.step = c.step;
        s.count = c.count;
        s.bothDirections = c.both;
        s.held = c.q == V ? 1.0004 : 12.345;
        const PointList list = SweepPoints(s);
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        EXPECT_EQ(Swept(list, c.q), c.expected);
        EXPECT_EQ(list.error.isEmpty(), !c.expected.empty()) << list.error.toStdString();
        for (const SweepPoint& p : list.points) // the held value, rounded too
            EXPECT_EQ(c.q == V ? p.milliamps : p.centivolts, c.q == V ? 1000 : 1235);
    }
}

// With the output off the held quantity goes first; with it on, the set-point
// that goes down goes first, so the state between the two commands lies
// within what the supply held or what the first point asks.
TEST(SweepCommands, WhatGoesDownGoesFirstWithTheOutputOn)
{
    const SweepQuantity V = SweepQuantity::Voltage, I = SweepQuantity::Current;
    struct Case {
        SweepQuantity swept;
        SupplyHeld before;
        SweepPoint first;
        const char *a, *b;
    } const cases[] = {
        {V, {500, 5000, false}, {705, 2000, false}, "ISET1:2.000", "VSET1:07.05"},
        {I, {3000, 100, false}, {500, 100, false}, "VSET1:05.00", "ISET1:0.100"},
        {V, {500, 1000, true}, {1200, 100, false}, "ISET1:0.100", "VSET1:12.00"}, // I down, V up
        {I, {500, 1000, true}, {1200, 100, false}, "ISET1:0.100", "VSET1:12.00"},
        {V, {1200, 100, true}, {500, 1000, false}, "VSET1:05.00", "ISET1:1.000"}, // V down, I up
        {I, {1200, 100, true}, {500, 1000, false}, "VSET1:05.00", "ISET1:1.000"},
        {V, {500, 100, true}, {1200, 1000, false}, "ISET1:1.000", "VSET1:12.00"}, // both up
        {I, {1200, 1000, true}, {500, 100, false}, "VSET1:05.00", "ISET1:0.100"}, // both down
    };
    for (const Case& c : cases) {
        SweepSettings s;
        s.swept = c.swept;
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " on " << c.before.outputOn);
        EXPECT_EQ(StartCommands(s, c.first, c.before),
                  (std::vector<std::string>{c.a, c.b, "OUT1"}));
    }
    SweepSettings s;
    s.swept = I;
    EXPECT_EQ(PointCommand(s, {500, 5099, false}), "ISET1:5.099");
}

TEST(SweepLimits, TheFirstMeanAboveEither)
{
    SweepSettings s;
    PointReadings p;
    for (double a : {0.510, 0.514, 0.512})
        p.AddAmps(a);
    p.AddVolts(2.0);
    EXPECT_FALSE(LimitReached(s, p)); // no limits set
    s.stopAmps = 0.513;
    EXPECT_FALSE(LimitReached(s, p)); // below the limit
    s.stopAmps = 0.512; // held as the current limit, it is reached, never passed
    EXPECT_EQ(LimitReached(s, p).value_or(""), "Stopped at 0.512 A, the current limit you set.");
    s.stopAmps = 0.511;
    EXPECT_EQ(LimitReached(s, p).value_or(""), "Stopped at 0.512 A, the current limit you set.");
    s.stopAmps.reset();
    s.stopWatts = 1.0;
    EXPECT_EQ(LimitReached(s, p).value_or(""), "Stopped at 1.024 W, the power limit you set.");
}

TEST(SweepCsv, HeaderAndRowsWithPointsAndCrLf)
{
    TracedCurve c;
    PointReadings p{{505, 2000, false}};
    p.AddVolts(5.05);
    p.AddVolts(5.04);
    p.AddAmps(0.505);
    p.AddAmps(0.503);
    PointReadings back = p;
    back.point.returning = true;
    c.points = {p, back};
    const std::string row = "5.05,2.000,5.045,0.5040,2.5427,2,0.503,0.505";
    EXPECT_EQ(CurveCsv(c), std::string(CurveCsvHeader) + row + ",up\r\n" + row + ",down\r\n");
    EXPECT_EQ(std::string(CurveCsvHeader).rfind("current_max_A,direction\r\n"),
              std::string(CurveCsvHeader).size() - 25); // the new column comes last
}

TEST(SweepCsv, AllCurvesInOneFileWithTheirNumberAndLegend)
{
    std::vector<TracedCurve> curves(2);
    PointReadings p{{100, 1000, false}};
    p.AddVolts(1.0);
    p.AddAmps(0.1);
    for (TracedCurve& c : curves) {
        c.started = QDateTime(QDate(2026, 1, 2), QTime(14, 3, 12));
        c.settings.from = 1.0;
        c.settings.to = 2.0;
        c.points = {p};
    }
    curves[1].points.push_back(p);
    curves[0].number = 7; // the numbers the curves were given, whatever their place
    curves[1].number = 9;
    const std::string legend = "\"" + CurveLegend(curves[0]).toStdString() + "\"";
    const std::string row = "1.00,1.000,1.000,0.1000,0.1000,1,0.100,0.100,up\r\n";
    EXPECT_EQ(AllCurvesCsv(curves), "curve,legend," + std::string(CurveCsvHeader) + "7," +
                                        legend + "," + row + "9," + legend + "," + row + "9," +
                                        legend + "," + row);
    EXPECT_FALSE(CurveToGo(curves));
    curves.resize(MaxCurves, curves[0]);
    EXPECT_EQ(CurveToGo(curves).value_or(""),
              "Curve 7 (" + CurveLegend(curves[0]) + ") makes room for the new one.");
}

namespace {
// The tracer on the real session over a fake line (tests/linebench.h): a
// supply whose output follows a new voltage 0.3 s late, into 10 ohm.
struct FakePanel : LineBench {
    TCurveTracer tracer{session};
    FakePanel()
    {
        line.lagMs = 300;
        session.AddAddOn([this](const PanelEvent& event) { tracer.Take(event); });
    }
    void Run(int ticks = 2000)
    {
        for (int i = 0; i < ticks && tracer.Running(); ++i)
            Tick();
        for (int i = 0; i < 3; ++i)
            Tick();
    }
    std::vector<std::string> Commands() const { return Sent(); }
};

SweepSettings ThreeVolts()
{
    SweepSettings s;
    s.from = 1.0;
    s.to = 3.0;
    s.step = 1.0;
    s.held = 2.0;
    s.readings = 2;
    return s;
}
} // namespace

TEST(Tracer, OnlySettledReadingsMakeAPoint)
{
    FakePanel panel;
    ASSERT_FALSE(panel.tracer.Start(ThreeVolts()));
    EXPECT_EQ(panel.session.RunMark(), QStringLiteral("I-V 1/3"));
    panel.Run();
    EXPECT_EQ(panel.tracer.LastWord(), "Done: 3 points.");
    EXPECT_EQ(panel.Commands(), (std::vector<std::string>{"ISET1:2.000", "VSET1:01.00", "OUT1",
                                                          "VSET1:02.00", "VSET1:03.00", "OUT0"}));
    const auto& points = panel.tracer.Curves().back().points;
    ASSERT_EQ(points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) { // the lagging output never slips into a mean
        EXPECT_DOUBLE_EQ(points[i].MeanVolts(), 1.0 + double(i));
        EXPECT_DOUBLE_EQ(points[i].minAmps, points[i].maxAmps);
        EXPECT_EQ(points[i].volts, 2);
        EXPECT_EQ(points[i].amps, 2);
    }
    EXPECT_FALSE(panel.session.RunActive());
}

TEST(Tracer, WithoutSettleTheLagWouldShow)
{
    // The same supply read right after the command: the first reading still
    // shows the old voltage. The tracer waits for the settle time instead, so
    // a settle shorter than the lag lets the old value in; one longer keeps it out.
    // The settle time counts from the status read after the command, which
    // ends about 0.36 s after the command on the line: this lag outlasts both
    // and the next two readings, a voltage and a current.
    struct Case {
        double settle;
        bool lagShows;
    };
    for (const Case c : {Case{0.2, true}, Case{1.0, false}}) {
        FakePanel panel;
        panel.line.lagMs = 700;
        SweepSettings s = ThreeVolts();
        s.settleSeconds = c.settle;
        ASSERT_FALSE(panel.tracer.Start(s));
        panel.Run();
        const auto& second = panel.tracer.Curves().back().points.at(1);
        if (c.lagShows)
            EXPECT_LT(second.minAmps, 0.2);
        else
            EXPECT_DOUBLE_EQ(second.minAmps, 0.2);
    }
}

TEST(Tracer, StopsOnEventsAndAppliesTheEnd)
{
    struct Case {
        const char* name;
        std::function<void(FakePanel&)> event;
        const char* word;
        bool out0;
    };
    const Case cases[] = {
        {"hand",
         [](FakePanel& p) {
             p.tracer.Take({PanelEvent::Kind::HandChange, {}, {}, {}});
         },
         "Stopped: you changed the supply by hand.", true},
        {"lost",
         [](FakePanel& p) {
             p.tracer.Take({PanelEvent::Kind::Disconnected, {}, {}, {}});
         },
         "Stopped: the connection to the supply was lost.", true},
        {"closing",
         [](FakePanel& p) {
             p.tracer.Take({PanelEvent::Kind::Closing, {}, {}, {}});
         },
         "Stopped: the panel closed.", false},
        {"off",
         [](FakePanel& p) {
             p.line.first.state.output = false; // with nothing sent on the line
             p.session.RequestStatus();
         },
         "Stopped: the output was found off.", true},
        {"silent", [](FakePanel& p) { p.line.options.silent = true; },
         "Stopped: the supply does not answer.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanel panel;
        ASSERT_FALSE(panel.tracer.Start(ThreeVolts()));
        for (int i = 0; i < 12; ++i)
            panel.Tick();
        ASSERT_TRUE(panel.tracer.Running());
        c.event(panel);
        for (int i = 0; i < 30; ++i)
            panel.Tick();
        EXPECT_FALSE(panel.tracer.Running());
        EXPECT_EQ(panel.tracer.LastWord(), c.word);
        EXPECT_EQ(panel.Commands().back() == "OUT0", c.out0);
        EXPECT_FALSE(panel.session.RunActive());
    }
}

TEST(Tracer, AStopCurrentIsTheVoltageSweepsCurrentLimit)
{
    // 10 ohm, 1 to 3 V: 0.3 A wanted at 3 V, the stop current is 0.15 A.
    FakePanel panel;
    SweepSettings s = ThreeVolts();
    s.stopAmps = 0.15;
    s.outputOffAtEnd = false; // keep the last point
    const PointList list = SweepPoints(s);
    ASSERT_EQ(list.points.size(), 3u);
    for (const SweepPoint& p : list.points)
        EXPECT_EQ(p.milliamps, 150); // the smaller of 2 A held and 0.15 A
    TracedCurve shown{s, QDateTime(QDate(2026, 1, 2), QTime(14, 3, 12)), {}};
    EXPECT_EQ(CurveLegend(shown), "V 1.00 V to 3.00 V, 0.150 A held, 14:03:12"); // what it held
    ASSERT_FALSE(panel.tracer.Start(s));
    double most = 0.0;
    panel.session.AddAddOn([&](const PanelEvent& e) {
        if (e.kind == PanelEvent::Kind::Current && e.value)
            most = std::max(most, *e.value);
    });
    panel.Run();
    EXPECT_EQ(panel.tracer.LastWord(),
              "Stopped at 1.50 V: the supply limits the current to 0.150 A, the stop current.");
    EXPECT_EQ(panel.tracer.Curves().back().points.size(), 2u);
    EXPECT_LE(most, 0.150);
    EXPECT_EQ(panel.Commands().front(), "ISET1:0.150");
    EXPECT_EQ(panel.Commands().back(), "VSET1:02.00");
    EXPECT_TRUE(panel.Out());
}

TEST(Tracer, ACurrentSweepStopsAtTheFirstMeanAboveTheStop)
{
    FakePanel panel;
    SweepSettings s;
    s.swept = SweepQuantity::Current;
    s.from = 0.1;
    s.to = 0.4;
    s.step = 0.1;
    s.held = 30.0;
    s.readings = 2;
    s.stopAmps = 0.25;
    ASSERT_FALSE(panel.tracer.Start(s));
    panel.Run();
    EXPECT_EQ(panel.tracer.LastWord(), "Stopped at 0.300 A, the current limit you set.");
    EXPECT_EQ(panel.tracer.Curves().back().points.size(), 3u);
    EXPECT_EQ(panel.Commands().back(), "OUT0");
}

TEST(Tracer, LongSettleStillReadsTheStatus)
{
    FakePanel panel;
    SweepSettings s = ThreeVolts();
    s.settleSeconds = 30;
    ASSERT_FALSE(panel.tracer.Start(s));
    panel.Run(3000);
    // Every command is followed by a status read; between them the tracer asks for one.
    ASSERT_GE(panel.StatusTimes().size(), 2u);
    EXPECT_LE(panel.LongestStatusGap(), 10000);
    EXPECT_FALSE(panel.tracer.Running());
    EXPECT_EQ(panel.tracer.LastWord(), "Done: 3 points.");
}

// Before its first command the sweep reads what the supply holds; a supply
// that does not tell ends it before anything of the sweep reaches it.
TEST(Tracer, NothingGoesOutBeforeTheSupplyTellsWhatItHolds)
{
    FakePanel panel;
    panel.line.options.silent = true;
    ASSERT_FALSE(panel.tracer.Start(ThreeVolts()));
    EXPECT_EQ(panel.session.readBacks, 1);
    panel.Run();
    EXPECT_EQ(panel.tracer.LastWord(), "Stopped: the supply did not tell its set values.");
    EXPECT_EQ(panel.Commands(), (std::vector<std::string>{"OUT0"})); // the end, and only it
}

TEST(Tracer, RefusedWhileAnotherRunHoldsTheLine)
{
    FakePanel panel;
    ASSERT_TRUE(panel.session.ClaimRun(QStringLiteral("SEQ 1/2"))); // a sequence runs
    EXPECT_EQ(panel.tracer.Start(ThreeVolts()).value_or(""),
              "Another run (a sequence) is going on: stop it first.");
    EXPECT_TRUE(panel.Sent().empty());
    EXPECT_TRUE(panel.session.nextCommand1.empty());
}

TEST(Tracer, KeepsEightCurves)
{
    FakePanel panel;
    for (int i = 0; i < 10; ++i) {
        ASSERT_FALSE(panel.tracer.Start(ThreeVolts()));
        panel.Run();
    }
    // The oldest went; the others keep their numbers, a new one gets the next.
    const auto& curves = panel.tracer.Curves();
    ASSERT_EQ(curves.size(), std::size_t(MaxCurves));
    for (std::size_t i = 0; i < curves.size(); ++i)
        EXPECT_EQ(curves[i].number, int(i) + 3);
    panel.tracer.Clear();
    EXPECT_TRUE(curves.empty());
    ASSERT_FALSE(panel.tracer.Start(ThreeVolts()));
    EXPECT_EQ(curves.back().number, 11); // never a number a file may already hold
}

// Both ways with a stop current: the limit turns the sweep round, and the way
// back traces the points below it down again.
TEST(Tracer, BothWaysTurnsRoundAtTheStopCurrent)
{
    FakePanel panel; // 10 ohm: at 0.15 A the supply limits from 1.5 V
    SweepSettings s = ThreeVolts();
    s.from = 0.5;
    s.step = 0.5;
    s.stopAmps = 0.15;
    s.bothDirections = true;
    ASSERT_FALSE(panel.tracer.Start(s));
    panel.Run();
    std::vector<std::pair<int, bool>> traced;
    for (const PointReadings& p : panel.tracer.Curves().back().points)
        traced.emplace_back(p.point.centivolts, p.point.returning);
    EXPECT_EQ(traced, (std::vector<std::pair<int, bool>>{
                          {50, false}, {100, false}, {150, false}, // limited at 1.5 V
                          {100, true}, {50, true}}));
    EXPECT_EQ(panel.tracer.LastWord(),
              "Done: 5 points. Turned round at 1.50 V: the supply limits the current to "
              "0.150 A, the stop current.");
    EXPECT_TRUE(CurveLegend(panel.tracer.Curves().back()).contains("both ways"));
    EXPECT_EQ(panel.Commands().back(), "OUT0");
    // Limited at its first point it has no way back, and its legend says one way.
    s.from = 2.0;
    ASSERT_FALSE(panel.tracer.Start(s));
    panel.Run();
    EXPECT_EQ(panel.tracer.Curves().back().points.size(), 1u);
    EXPECT_FALSE(CurveLegend(panel.tracer.Curves().back()).contains("both ways"));
}
