// The Sequence window's plot: its pixels at device pixel ratio 1 and 2 (and at
// the screen's, with QT_SCALE_FACTOR set), a run with a cut-off and a pause on
// its own time axis, zoom by wheel and keys, the cursor's read-out, and the
// "Plan: ..." texts; last the window itself against the simulated supply.
#include "control/sequencer.h"
#include "measure/sequenceplot.h"
#include "tests/helpers.h"
#include "tests/linebench.h"
#include "ui/Korad.h"
#include "ui/sequenceplotview.h"
#include "ui/sequencewindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {
SeqStep Step(int cv, int ma, bool on, int ds, int until = -1) { return {cv, ma, on, ds, until}; }

// A known run of two 10 s steps: 5 V at 0.5 A (both at the top of their
// axes), then 2 V at 0.2 A; the supply answered 4 V and 0.2 A in the first,
// 1.5 V and 0.1 A in the second, one reading every 100 ms in turn, but
// nothing from 12 s to 16 s.
struct KnownRun {
    std::vector<SeqStep> steps{Step(500, 500, true, 100), Step(200, 200, true, 100)};
    SeqTrace run;
    SeqPlotData data;
    KnownRun()
    {
        for (std::int64_t t = 0; t < 20000; t += 100) {
            const int step = t < 10000 ? 0 : 1;
            run.Follow(true, false, step, 0, t);
            if (t >= 12000 && t < 16000)
                continue;
            const bool volts = t % 200 == 0;
            const double value = volts ? (step ? 1.5 : 4.0) : (step ? 0.1 : 0.2);
            run.Heard(
                {volts ? PanelEvent::Kind::Voltage : PanelEvent::Kind::Current, value, {}, {}}, t);
        }
        run.Follow(false, false, -1, 0, 20000);
        data.steps = &steps;
        data.run = &run;
    }
};

QFont PlotFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    return font;
}

QImage Render(const SeqPlotData& data, double scale, const SeqPlotView& view = {})
{
    QImage image(int(std::ceil(SeqPlotWidth * scale)), int(std::ceil(SeqPlotHeight * scale)),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    DrawSequencePlot(painter, QSize(SeqPlotWidth, SeqPlotHeight), data, view, PlotFont());
    return image;
}

// Device pixels in a logical rectangle of the picture that pass a test.
int CountIf(const QImage& image, QRectF logical, const std::function<bool(QRgb)>& test)
{
    const double s = image.devicePixelRatio();
    const int x0 = std::max(int(std::floor(logical.left() * s)), 0);
    const int x1 = std::min(int(std::ceil(logical.right() * s)), image.width());
    const int y0 = std::max(int(std::floor(logical.top() * s)), 0);
    const int y1 = std::min(int(std::ceil(logical.bottom() * s)), image.height());
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += test(image.pixel(x, y) & 0xffffff);
    return n;
}

int Count(const QImage& image, QRectF logical, QRgb colour)
{
    return CountIf(image, logical, [&](QRgb p) { return p == (colour & 0xffffff); });
}

struct Geometry {
    SeqFrame f = SequencePlotFrame(QSize(SeqPlotWidth, SeqPlotHeight), PlotFont());
    double X(std::int64_t ms, std::int64_t span) const
    {
        return f.left + double(ms) * f.width / span;
    }
    double Y(double share) const { return f.top + 7 + (1 - share) * (f.height - 7); }
    // A thin column across the plotting area at x.
    QRectF Column(double x) const { return QRectF(x, f.top + 1, 0.5, f.height - 2); }
};

// What the pixels of the known run must show at a device pixel ratio.
void CheckKnownRun(const QImage& image)
{
    const double s = image.devicePixelRatio();
    SCOPED_TRACE("device pixel ratio " + std::to_string(s));
    const Geometry g;
    const double x = g.X(5000, 20000); // in the first step
    // At the top both plan lines show: the wide voltage under the narrow current.
    const QRectF top(x, g.Y(1.0) - 8, 1, 16);
    EXPECT_GT(Count(image, top, SeqPlanVolts), 0) << "5 V hidden under 0.5 A";
    EXPECT_GT(Count(image, top, SeqPlanAmps), 0);
    // The readings as lines in their colours, as thick as the legend says, crisp.
    EXPECT_NEAR(Count(image, QRectF(x, g.Y(0.8) - 8, 0.5, 16), SeqMeasuredVolts), 4 * s, 1);
    EXPECT_NEAR(Count(image, QRectF(x, g.Y(0.4) - 8, 0.5, 16), SeqMeasuredAmps), 2 * s, 1);
    // In the second step the plan drops to 2 V and 0.2 A, the readings with it.
    const double x2 = g.X(11000, 20000);
    EXPECT_GT(Count(image, QRectF(x2, g.Y(0.4) - 4, 0.5, 8), SeqPlanVolts), 0);
    EXPECT_GT(Count(image, QRectF(x2, g.Y(0.3) - 4, 0.5, 8), SeqMeasuredVolts), 0);
    // Nothing answered from 12 s to 16 s: no line is drawn there.
    const QRectF gap = g.Column(g.X(14000, 20000));
    EXPECT_EQ(Count(image, gap, SeqMeasuredVolts), 0);
    EXPECT_EQ(Count(image, gap, SeqMeasuredAmps), 0);
    EXPECT_GT(Count(image, gap, SeqPlanVolts), 0) << "the plan goes on";
    // The legend above the plotting area names all four lines.
    const QRectF legend(0, 0, SeqPlotWidth, g.f.top - 1);
    for (QRgb colour : {SeqPlanVolts, SeqPlanAmps, SeqMeasuredVolts, SeqMeasuredAmps})
        EXPECT_GT(Count(image, legend, colour), int(8 * s)) << std::hex << colour;
    // Crisp: inside the plotting area no pixel is a blend of two colours.
    std::set<QRgb> drawn = {0xffffff, 0xd7d7d7};
    for (QRgb colour : {SeqPlanVolts, SeqPlanAmps, SeqMeasuredVolts, SeqMeasuredAmps})
        drawn.insert(colour & 0xffffff);
    int blended = 0;
    for (int y = int((g.f.top + 2) * s); y < int((g.f.top + g.f.height - 1) * s); ++y)
        for (int px = int((g.f.left + 2) * s); px < int((g.f.left + g.f.width - 2) * s); ++px)
            blended += !drawn.count(image.pixel(px, y) & 0xffffff);
    EXPECT_EQ(blended, 0);
}
} // namespace

TEST(SequencePlotPixels, AKnownRunAtRatioOneAndTwo)
{
    const KnownRun known;
    for (double scale : {1.0, 2.0})
        CheckKnownRun(Render(known.data, scale));
}

// The widget paints at the screen's device pixel ratio (QT_SCALE_FACTOR):
// the picture it shows is the one drawn at that ratio, pixel for pixel.
TEST(SequencePlotPixels, TheWidgetPaintsAtTheScreensRatio)
{
    const KnownRun known;
    TSequencePlot plot(nullptr);
    plot.resize(SeqPlotWidth, SeqPlotHeight);
    plot.show();
    plot.Show(known.data);
    const QImage shown = plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double scale = plot.devicePixelRatioF();
    EXPECT_EQ(shown.size(),
              QSize(int(std::ceil(SeqPlotWidth * scale)), int(std::ceil(SeqPlotHeight * scale))));
    const QImage drawn = Render(known.data, scale);
    EXPECT_TRUE(shown == drawn) << "scale " << scale;
    QImage ratio = shown;
    ratio.setDevicePixelRatio(scale);
    CheckKnownRun(ratio);
}

TEST(SequencePlotPixels, NothingPlannedSaysSo)
{
    const std::vector<SeqStep> none;
    SeqPlotData data;
    data.steps = &none;
    const QImage image = Render(data, 1.0);
    EXPECT_EQ(Count(image, QRectF(0, 0, SeqPlotWidth, SeqPlotHeight), SeqPlanVolts), 0);
    const auto ink = [](QRgb p) { return p != 0xffffff; };
    EXPECT_GT(CountIf(image, QRectF(100, 60, 480, 80), ink), 100); // the words
}

namespace {
// The sequencer on the real session over a fake line, its trace fed as the
// window feeds it.
struct TracedRun : testing::Test, LineBench {
    TSequencer seq{session};
    SeqTrace trace;
    std::vector<double> answered; // every reading the supply answered during the run
    TracedRun()
    {
        session.AddAddOn([this](const PanelEvent& event) {
            const bool running = seq.Active();
            const std::int64_t at = seq.ElapsedMs();
            seq.Take(event);
            if (running) {
                trace.Heard(event, at);
                if (event.value)
                    answered.push_back(*event.value);
            }
        });
        seq.OnChange = [this] {
            trace.Follow(seq.Active(), seq.State() == SeqState::Paused, seq.StepIndex(), seq.Pass(),
                         seq.ElapsedMs());
        };
    }
    void RunToEnd()
    {
        for (int i = 0; seq.Active() && i < 100000; ++i)
            Tick();
    }
};
} // namespace

// A 60 s step with a cut-off that ends it after about a second, paused for 5 s
// in the next: each drawn when it happened, the plan behind it.
TEST_F(TracedRun, ACutOffAndAPauseAreDrawnAsTheyHappened)
{
    const std::vector<SeqStep> steps = {Step(500, 1000, true, 600, 600),
                                        Step(300, 1000, true, 100)};
    ASSERT_FALSE(seq.Start(steps, 1, false).has_value());
    RunFor(3000);
    ASSERT_EQ(seq.StepIndex(), 1) << "the cut-off ended step 1";
    seq.Pause();
    RunFor(5000);
    seq.Resume();
    RunToEnd();
    ASSERT_EQ(trace.Begins().size(), 2u);
    const std::int64_t cut = trace.Begins()[1].ms;
    EXPECT_LT(cut, 3000);
    ASSERT_EQ(trace.Pauses().size(), 1u);
    const SeqTrace::Pause pause = trace.Pauses()[0];
    EXPECT_NEAR(double(pause.to - pause.from), 5000.0, 500.0);
    // Step 2 ran its 10 s and the pause: the run ended then, not at 70 s.
    EXPECT_NEAR(double(trace.EndMs()), double(cut + 10000 + (pause.to - pause.from)), 500.0);

    SeqPlotData data;
    data.steps = &steps;
    data.run = &trace;
    const SeqTimeline timeline(data);
    EXPECT_EQ(timeline.EndMs(), trace.EndMs());
    EXPECT_EQ(timeline.StepAt(cut / 2), 0);
    EXPECT_EQ(timeline.StepAt(cut + 100), 1) << "at plan positions this would be step 1 still";
    EXPECT_EQ(timeline.StepAt(trace.EndMs() - 100), 1);
    EXPECT_EQ(timeline.StepAt(trace.EndMs() + 100), -1);
    EXPECT_TRUE(timeline.PausedAt((pause.from + pause.to) / 2));
    EXPECT_FALSE(timeline.PausedAt(pause.to + 100));
    // Nothing but what the supply answered, each once.
    std::multiset<double> heard(answered.begin(), answered.end());
    for (const auto* readings : {&trace.Volts(), &trace.Amps()})
        for (const SeqReading& r : *readings) {
            const auto found = heard.find(r.value);
            ASSERT_NE(found, heard.end()) << r.value;
            heard.erase(found);
        }
    EXPECT_TRUE(heard.empty());
    // In the picture: 3 V from the cut-off on, where the plan's own times would
    // still show 5 V (on a 5 V axis).
    const QImage image = Render(data, 1.0);
    const Geometry g;
    const double x = g.X(cut + 3000, timeline.EndMs());
    EXPECT_GT(Count(image, QRectF(x, g.Y(0.6) - 4, 0.5, 8), SeqPlanVolts), 0);
    EXPECT_EQ(Count(image, QRectF(x, g.Y(1.0) - 4, 0.5, 8), SeqPlanVolts), 0);
}

// While a run goes on, the axis holds what happened and the rest of the
// schedule: the run's own end ("left") fixes where the present step ends.
TEST_F(TracedRun, WhileRunningTheRestOfTheScheduleFollowsNow)
{
    const std::vector<SeqStep> steps = {Step(500, 1000, true, 600, 600),
                                        Step(300, 1000, true, 100)};
    ASSERT_FALSE(seq.Start(steps, 2, false).has_value());
    RunFor(4000);
    ASSERT_EQ(seq.StepIndex(), 1);
    SeqPlotData data;
    data.steps = &steps;
    data.passes = 2;
    data.run = &trace;
    data.nowMs = seq.ElapsedMs();
    data.leftMs = seq.LeftMs();
    const SeqTimeline timeline(data);
    EXPECT_EQ(timeline.EndMs(), data.nowMs + *data.leftMs);
    const std::int64_t secondPass = timeline.EndMs() - PassMs(steps);
    EXPECT_EQ(timeline.StepAt(secondPass - 100), 1);
    EXPECT_EQ(timeline.StepAt(secondPass + 100), 0);
    EXPECT_EQ(timeline.StepAt(timeline.EndMs() - 100), 1);
}

TEST(SequenceTrace, ALongRunKeepsEverySecondReadingPastItsBound)
{
    SeqTrace trace;
    trace.Follow(true, false, 0, 0, 0);
    const std::size_t n = SeqTrace::MaxReadings + 10;
    for (std::size_t i = 0; i < n; ++i)
        trace.Heard({PanelEvent::Kind::Voltage, double(i), {}, {}}, std::int64_t(i));
    const std::vector<SeqReading>& kept = trace.Volts();
    EXPECT_LT(kept.size(), SeqTrace::MaxReadings);
    for (const SeqReading& r : kept)
        ASSERT_EQ(r.value, double(r.ms)) << "a reading as answered, at its time";
    EXPECT_EQ(kept.front().ms, 0);
    EXPECT_GE(kept.back().ms, std::int64_t(n) - 3);
    EXPECT_EQ(trace.MaxVolts(), double(n - 1));
    trace.Heard({PanelEvent::Kind::Current, {}, {}, {}}, 5); // unanswered: nothing
    EXPECT_TRUE(trace.Amps().empty());
}

namespace {
struct Zoom : testing::Test {
    std::vector<SeqStep> steps{Step(500, 500, true, 500), Step(200, 200, false, 500)}; // 100 s
    SeqPlotData data;
    TSequencePlot plot{nullptr};
    SeqFrame f{};
    void SetUp() override
    {
        data.steps = &steps;
        plot.resize(SeqPlotWidth, SeqPlotHeight);
        plot.show();
        plot.Show(data);
        f = SequencePlotFrame(plot.size(), plot.PlotFont());
    }
    double XOf(std::int64_t ms) const
    {
        const SeqPlotView v = plot.View();
        return f.left + double(ms - v.startMs) * f.width / double(v.spanMs);
    }
    void Wheel(double x, int delta)
    {
        const QPointF at(x, f.top + 20);
        QWheelEvent event(at, plot.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &event);
    }
};
} // namespace

TEST_F(Zoom, TheWheelZoomsAboutThePointer)
{
    EXPECT_EQ(plot.View().spanMs, 100000);
    const double x = XOf(25000);
    Wheel(x, 120); // one notch away: in
    EXPECT_EQ(plot.View().spanMs, 80000);
    EXPECT_NEAR(double(plot.MsAt(x)), 25000.0, 200.0) << "the time under the pointer stays";
    Wheel(x, 3 * 120);
    EXPECT_NEAR(double(plot.View().spanMs), 80000 * 0.512, 2.0);
    EXPECT_NEAR(double(plot.MsAt(x)), 25000.0, 200.0);
    Wheel(x, -20 * 120); // far out: the whole axis, no further
    EXPECT_FALSE(plot.Zoomed());
    EXPECT_EQ(plot.View().startMs, 0);
    EXPECT_EQ(plot.View().spanMs, 100000);
}

TEST_F(Zoom, KeysZoomMoveTheCursorAndReset)
{
    plot.setFocus();
    QTest::keyClick(&plot, Qt::Key_Plus);
    EXPECT_EQ(plot.View().spanMs, 50000);
    EXPECT_EQ(plot.View().startMs, 25000) << "about the middle without a cursor";
    QTest::keyClick(&plot, Qt::Key_Minus);
    EXPECT_FALSE(plot.Zoomed());
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&plot, Qt::Key_Equal); // '+' without Shift
    EXPECT_EQ(plot.View().spanMs, MinSpanMs);
    QTest::keyClick(&plot, Qt::Key_0);
    EXPECT_FALSE(plot.Zoomed());
    // The arrows place and move a cursor; zoomed, the view follows it.
    QTest::keyClick(&plot, Qt::Key_Right);
    ASSERT_TRUE(plot.View().cursorMs.has_value());
    EXPECT_EQ(*plot.View().cursorMs, 50000);
    QTest::keyClick(&plot, Qt::Key_Right);
    EXPECT_EQ(*plot.View().cursorMs, 52000); // a fiftieth of the span
    QTest::keyClick(&plot, Qt::Key_Plus);    // about the cursor
    EXPECT_EQ(plot.View().spanMs, 50000);
    EXPECT_NEAR(double(plot.MsAt(XOf(52000))), 52000.0, 100.0);
    QTest::keyClick(&plot, Qt::Key_End);
    EXPECT_EQ(*plot.View().cursorMs, 100000);
    EXPECT_EQ(plot.View().startMs + plot.View().spanMs, 100000);
    QTest::keyClick(&plot, Qt::Key_Home);
    EXPECT_EQ(plot.View().startMs, 0);
    EXPECT_EQ(plot.Readout(), "At 00:00.0: set 5.00 V, 0.500 A");
    EXPECT_EQ(plot.accessibleDescription(), plot.Readout()) << "what a screen reader hears";
    QTest::keyClick(&plot, Qt::Key_0);
    EXPECT_FALSE(plot.Zoomed());
    // Zoomed on one plan, another plan shows whole; the same plan again keeps the zoom.
    QTest::keyClick(&plot, Qt::Key_Plus);
    plot.Show(data);
    EXPECT_TRUE(plot.Zoomed());
    const std::vector<SeqStep> other = {Step(100, 100, true, 300)};
    data.steps = &other;
    plot.Show(data);
    EXPECT_FALSE(plot.Zoomed());
    EXPECT_EQ(plot.View().spanMs, 30000);
}

TEST(SequencePlotCursor, ReadsOutWhatWasAnsweredNearThePointer)
{
    const KnownRun known;
    TSequencePlot plot(nullptr);
    plot.resize(SeqPlotWidth, SeqPlotHeight);
    plot.show();
    plot.Show(known.data);
    const std::string described = plot.accessibleDescription().toStdString();
    EXPECT_NE(described.find("plus and minus zoom"), std::string::npos) << described;
    struct Case {
        std::int64_t ms;
        const char* readout;
    };
    const Case cases[] = {
        {5000, "At 00:05.0: 4.00 V, 0.200 A measured; set 5.00 V, 0.500 A"},
        {11050, "At 00:11.0: 1.50 V, 0.100 A measured; set 2.00 V, 0.200 A"},
        {14000, "At 00:14.0: nothing measured; set 2.00 V, 0.200 A"}, // none within 1 s
        {12500, "At 00:12.5: 1.50 V, 0.100 A measured; set 2.00 V, 0.200 A"},
        {20000, "At 00:20.0: 1.50 V, 0.100 A measured; no step"},
    };
    for (const Case& c : cases) {
        plot.PlaceCursor(c.ms);
        EXPECT_EQ(plot.Readout(), c.readout);
        EXPECT_EQ(plot.accessibleDescription(), c.readout);
    }
    // The pointer over the plot: the cursor at its time, the read-out in the picture.
    const SeqFrame f = SequencePlotFrame(plot.size(), plot.PlotFont());
    const QPointF at(f.left + f.width / 4.0, f.top + 40);
    QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    ASSERT_TRUE(plot.View().cursorMs.has_value());
    EXPECT_EQ(*plot.View().cursorMs, plot.MsAt(at.x()));
    EXPECT_NEAR(double(*plot.View().cursorMs), 5000.0, 40.0);
    EXPECT_EQ(plot.Readout().left(5), "At 00");
    WaitUntil([&] { return plot.accessibleDescription() == plot.Readout(); });
    EXPECT_EQ(plot.accessibleDescription(), plot.Readout()) << "once the pointer rests";
    const QImage shown = plot.grab().toImage();
    const auto dark = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) < 200; };
    EXPECT_GT(CountIf(shown, QRectF(at.x() + 8, f.top + 3, 200, 12), dark), 30)
        << "the read-out's text";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&plot, &leave);
    EXPECT_FALSE(plot.View().cursorMs.has_value());
    EXPECT_NE(plot.accessibleDescription().indexOf("plus and minus zoom"), -1);
}

TEST(SequencePlan, Texts)
{
    const QDateTime two(QDate(2026, 12, 17), QTime(14, 0, 0));
    const std::vector<SeqStep> board = {Step(100, 500, true, 20), Step(200, 500, true, 1200)};
    const std::vector<SeqStep> cell = {Step(420, 1000, true, 36000),
                                       Step(420, 1000, true, 72000, 50)};
    struct Case {
        const std::vector<SeqStep>* steps;
        int passes;
        QDateTime now;
        bool running;
        std::optional<std::int64_t> left;
        const char* text;
    };
    const std::vector<SeqStep> none;
    const Case cases[] = {
        {&none, 1, two, false, {}, "No steps."},
        {&board,
         3,
         two,
         false,
         {},
         "Plan: 02:02 a pass, 06:06 in all; if run now, it ends at 14:07"},
        {&board, 0, two, false, {}, "Plan: 02:02 a pass, repeated forever"},
        {&board, 3, two, true, 61000, "Plan: 02:02 a pass, 06:06 in all; ends at 14:02"},
        {&cell,
         1,
         two,
         false,
         {},
         "Plan: at most 3:00:00 a pass, 3:00:00 in all; if run now, it ends at 17:00 at the "
         "latest"},
        {&cell, 0, two, false, {}, "Plan: at most 3:00:00 a pass, repeated forever"},
        {&cell, 1, two.addSecs(30), true, 79000,
         "Plan: at most 3:00:00 a pass, 3:00:00 in all; ends at 14:02 at the latest"},
        {&cell,
         1,
         QDateTime(QDate(2026, 12, 17), QTime(23, 30)),
         false,
         {},
         "Plan: at most 3:00:00 a pass, 3:00:00 in all; if run now, it ends tomorrow at 02:30 at "
         "the latest"},
        {&cell,
         24,
         two,
         false,
         {},
         "Plan: at most 3:00:00 a pass, 72:00:00 in all; if run now, it ends on 2026-12-20 at "
         "14:00 at the latest"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanText(*c.steps, c.passes, c.now, c.running, c.left), c.text);
}

TEST(SequencePlotAxis, TicksAndTimes)
{
    struct Case {
        std::int64_t span;
        int labels;
        std::int64_t tick;
    };
    for (const Case& c : {Case{2000, 8, 500}, Case{60000, 8, 10000}, Case{3600000, 9, 600000},
                          Case{10800000, 8, 1800000}, Case{30 * 86400000LL, 8, 5 * 86400000LL}})
        EXPECT_EQ(ChooseTickMs(c.span, c.labels), c.tick) << c.span;
    EXPECT_EQ(FormatElapsed(83400, true), "01:23.4");
    EXPECT_EQ(FormatElapsed(3723000, false), "1:02:03");
    EXPECT_EQ(NiceCeiling(12.34), 20.0);
    EXPECT_EQ(NiceCeiling(5.0), 5.0);
    EXPECT_EQ(NiceCeiling(0.3), 0.5);
}

namespace {
// The window on the simulated supply: the plot follows its run.
struct PlotWindow : testing::Test {
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<BoxWatcher> watcher;
    std::unique_ptr<TForm1> form;
    TSequenceWindow* window = nullptr;
    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"});
        watcher = std::make_unique<BoxWatcher>();
        form = std::make_unique<TForm1>(app.Path());
        form->show();
        form->Session().ComPort1.setPort(sim->Link());
        form->Session().readKorad();
        ASSERT_TRUE(form->Session().Timer1.Enabled());
        WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
        form->SequenceClick();
        window = form->SequenceWindow();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        watcher.reset();
    }
};
} // namespace

TEST_F(PlotWindow, TheRunIsDrawnOnItsOwnClock)
{
    // 5 V into 10 ohm: 0.5 A, below the 0.6 A cut-off: the 30 s step ends at once.
    window->SetSteps({Step(500, 1000, true, 300, 600), Step(300, 1000, true, 40)});
    window->RunButton->click();
    ASSERT_TRUE(window->Sequencer().Active());
    Pump(8000, [&] { return window->Sequencer().StepIndex() == 1; });
    ASSERT_EQ(window->Sequencer().StepIndex(), 1);
    EXPECT_TRUE(window->PlanLabel->text().contains(" at the latest"))
        << window->PlanLabel->text().toStdString();
    EXPECT_FALSE(window->PlanLabel->text().contains("if run now"));
    window->PauseButton->click();
    Pump(1500); // the pause's length is what the trace is checked for
    window->PauseButton->click();
    Pump(10000, [&] { return !window->Sequencer().Active(); });
    ASSERT_FALSE(window->Sequencer().Active());
    const SeqTrace& trace = window->Trace();
    ASSERT_EQ(trace.Begins().size(), 2u);
    const std::int64_t cut = trace.Begins()[1].ms;
    EXPECT_LT(cut, 8000);
    ASSERT_EQ(trace.Pauses().size(), 1u);
    const std::int64_t paused = trace.Pauses()[0].to - trace.Pauses()[0].from;
    EXPECT_GE(paused, 1400);
    EXPECT_GE(trace.EndMs(), cut + 4000 + paused - 200);
    EXPECT_LE(trace.EndMs(), cut + 4000 + paused + 1500); // a tick late on a loaded machine
    EXPECT_FALSE(trace.Volts().empty());
    EXPECT_FALSE(trace.Amps().empty());
    // The plot shows this run on its axis: the read-out in step 2 names its values.
    EXPECT_EQ(window->Plot->View().spanMs, trace.EndMs());
    window->Plot->PlaceCursor(trace.EndMs() - 500);
    EXPECT_TRUE(window->Plot->Readout().endsWith("set 3.00 V, 1.000 A"))
        << window->Plot->Readout().toStdString();
    EXPECT_TRUE(window->PlanLabel->text().contains("if run now, it ends at "));
}
