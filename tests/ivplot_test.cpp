// Pixel probes of the I-V plot: a known curve on round axes, its frame, grid,
// ticks, labels and points at the places worked out by hand below.
#include "measure/ivcurve.h"

#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

namespace {
const QRgb White = 0xffffff, Black = 0x000000, Grid = 0xdcdcdc, Blue = 0x0000ff;

QFont PlotFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// The legend's one row below the plot: the pictures below are that much taller
// than 360, so that the frame lies where the hand-worked numbers put it.
int LegendRow() { return QFontMetrics(PlotFont()).height() + 2; }

PointReadings At(double volts, double amps)
{
    PointReadings p{{int(volts * 100), 1000, false}};
    p.AddVolts(volts);
    p.AddAmps(amps);
    return p;
}

// One curve through (0 V, 0 A), (5 V, 0.5 A) and (10 V, 1 A) on a 640 x 360 plot.
// By hand: the x axis runs 0 to 10 V in steps of 2, the y axis 0 to 1 A in steps
// of 0.2; the frame spans x 62..623 and y 10..319, so 1 V is 56.1 pixels and
// 0.1 A is 30.9 pixels.
struct Plot : testing::Test {
    QImage image{640, 360 + LegendRow(), QImage::Format_RGB32};
    std::vector<TracedCurve> curves{1};
    void SetUp() override
    {
        curves[0].started = QDateTime(QDate(2026, 1, 2), QTime(14, 3, 12));
        curves[0].points = {At(0, 0), At(5, 0.5), At(10, 1.0)};
        DrawCurvePlot(image, curves, false, PlotFont());
    }
    QRgb Pixel(int x, int y) const { return image.pixel(x, y) & 0xffffff; }
    // Every pixel of text drawn alone on white matches the plot's box there.
    int TextDiffers(const QString& text, int left, int baseline) const
    {
        const QFontMetrics m(PlotFont());
        QImage alone(m.horizontalAdvance(text), m.height(), QImage::Format_RGB32);
        alone.fill(White);
        QPainter p(&alone);
        p.setFont(PlotFont());
        p.setPen(QColor(Black));
        p.drawText(0, m.ascent(), text);
        p.end();
        int differing = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x)
                differing +=
                    (alone.pixel(x, y) & 0xffffff) != Pixel(left + x, baseline - m.ascent() + y);
        return differing;
    }
};
} // namespace

TEST(PlotAxes, RoundSteps)
{
    struct Case {
        double lo, hi;
        int ticks;
        double axisLo, axisHi, step;
        int decimals;
    };
    const Case cases[] = {{0, 10, 8, 0, 10, 2, 0},           {0, 1, 6, 0, 1, 0.2, 1},
                          {1.52, 3.48, 8, 1.5, 3.5, 0.5, 1}, {0, 0.0123, 6, 0, 0.015, 0.005, 3},
                          {0, 0, 6, 0, 1, 0.2, 1},           {-0.3, 0.7, 5, -0.4, 0.8, 0.2, 1}};
    for (const Case& c : cases) {
        const PlotAxis a = RoundAxis(c.lo, c.hi, c.ticks);
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        EXPECT_NEAR(a.lo, c.axisLo, 1e-9);
        EXPECT_NEAR(a.hi, c.axisHi, 1e-9);
        EXPECT_NEAR(a.step, c.step, 1e-12);
        EXPECT_EQ(a.decimals, c.decimals);
    }
    EXPECT_EQ(TickLabel(-1e-17, 1), "0.0");
    EXPECT_EQ(TickLabel(0.6000000001, 1), "0.6");
}

TEST_F(Plot, FrameGridAndTicks)
{
    for (auto [x, y] : {std::pair{62, 10}, {623, 10}, {62, 319}, {623, 319}, {300, 10}, {62, 200}})
        EXPECT_EQ(Pixel(x, y), Black) << x << "," << y;
    EXPECT_EQ(Pixel(61, 200), White);
    EXPECT_EQ(Pixel(624, 200), White);
    // Grid at 2, 4, 6 and 8 V: x = 62 + 112.2 k, rounded; ticks below the frame.
    for (int x : {174, 286, 399, 511}) {
        EXPECT_EQ(Pixel(x, 290), Grid) << x;
        EXPECT_EQ(Pixel(x + 1, 290), White) << x;
        EXPECT_EQ(Pixel(x, 323), Black) << x;
        EXPECT_EQ(Pixel(x, 324), White) << x;
    }
    // Grid at 0.2 to 0.8 A: y = 319 - 61.8 k, rounded; ticks left of the frame.
    for (int y : {257, 195, 134, 72}) {
        EXPECT_EQ(Pixel(600, y), Grid) << y;
        EXPECT_EQ(Pixel(600, y + 1), White) << y;
        EXPECT_EQ(Pixel(58, y), Black) << y;
        EXPECT_EQ(Pixel(57, y), White) << y;
    }
}

TEST_F(Plot, PointsAndTheLineBetweenThem)
{
    // (5 V, 0.5 A): x 62 + 280.5, y 319 - 154.5, both rounded away from zero.
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            EXPECT_EQ(Pixel(343 + dx, 164 + dy), Blue);
    // Halfway to the next point: (7.5 V, 0.75 A) lies on the line.
    EXPECT_EQ(Pixel(483, 87), Blue);
    EXPECT_EQ(Pixel(483, 95), White);
    // The point at (0, 0) lies on the frame's corner; inside it is blue.
    EXPECT_EQ(Pixel(63, 318), Blue);
}

TEST_F(Plot, LabelsAndTitles)
{
    const QFontMetrics m(PlotFont());
    const int xBaseline = 319 + 4 + 2 + m.ascent();
    const std::pair<const char*, int> xLabels[] = {{"0", 62}, {"4", 286}, {"10", 623}};
    for (auto [text, x] : xLabels) {
        const QString label = QString::fromLatin1(text);
        EXPECT_EQ(TextDiffers(label, x - m.horizontalAdvance(label) / 2, xBaseline), 0) << text;
    }
    const std::pair<const char*, int> yLabels[] = {{"0.0", 319}, {"0.6", 134}, {"1.0", 10}};
    for (auto [text, y] : yLabels) {
        const QString label = QString::fromLatin1(text);
        EXPECT_EQ(
            TextDiffers(label, 62 - 4 - 3 - m.horizontalAdvance(label), y + m.ascent() / 2 - 1), 0)
            << text;
    }
    const QString title = QStringLiteral("Voltage (V)");
    EXPECT_EQ(
        TextDiffers(title, (62 + 623 - m.horizontalAdvance(title)) / 2, 360 - 4 - m.descent()), 0);
    const QString legend = CurveLegend(curves[0]);
    EXPECT_EQ(legend, "V 0.00 V to 10.00 V, 1.000 A held, 14:03:12");
    // Below the axis title: the colour's sample, then the number and legend.
    EXPECT_EQ(TextDiffers("1: " + legend, 4 + 18 + 4, 360 + m.ascent()), 0);
    for (int x = 4; x < 4 + 18; ++x)
        EXPECT_EQ(Pixel(x, 360 + m.height() / 2), Blue) << x;
}

TEST(PlotSpeed, EightLongCurvesDrawWithinTheFrame)
{
    // The way back is dashed, power on request; nothing is drawn outside the frame.
    std::vector<TracedCurve> curves(MaxCurves);
    for (int c = 0; c < MaxCurves; ++c)
        for (int i = 0; i < 1000; ++i) {
            PointReadings p = At(i * 0.03, (c + 1) * i * 0.0005);
            p.point.returning = i >= 500;
            curves[std::size_t(c)].points.push_back(p);
        }
    QImage image(640, 360, QImage::Format_RGB32);
    DrawCurvePlot(image, curves, true, PlotFont());
    const PlotLayout layout = LayOutPlot(curves, image.size(), true, false, PlotFont());
    const PlotFrame& f = layout.frame;
    EXPECT_EQ(f.right, 639 - 62);
    int outside = 0; // beyond the frame and the legend only black text and ticks on white
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y) & 0xffffff;
            const bool inFrame = x >= f.left && x <= f.right && y >= f.top && y <= f.bottom;
            outside += !inFrame && !layout.legend.contains(x, y) && p != White && p != Black;
        }
    EXPECT_EQ(outside, 0);
}

// The logarithmic current axis, by hand: currents of 1 mA, 10 mA and 100 mA at
// 1, 2 and 3 V, and one of 0 A at 4 V. The axis runs from 1 mA to 100 mA, a
// decade each 154.5 pixels of the frame's 309 (y 10..319); x runs 1 to 4 V in
// steps of 0.5 over 561 pixels (62..623), 187 pixels a volt. The 0 A point has
// no place there: it is left out, and the axis title says so.
TEST(LogPlot, DecadesAtHandWorkedPixels)
{
    std::vector<TracedCurve> curves(1);
    curves[0].points = {At(1, 0.001), At(2, 0.01), At(3, 0.1), At(4, 0.0)};
    const PlotFrame f = FramePlot(curves, 640, 360, false, true);
    EXPECT_EQ(LayOutPlot(curves, {640, 360 + LegendRow()}, false, true, PlotFont()).frame.bottom,
              f.bottom);
    EXPECT_DOUBLE_EQ(f.y.lo, 0.001);
    EXPECT_DOUBLE_EQ(f.y.hi, 0.1);
    EXPECT_EQ(f.leftOut, 1);
    EXPECT_EQ(PlotY(f, 0.001), 319);
    EXPECT_EQ(PlotY(f, 0.01), 164); // 319 - 154.5, rounded away from zero
    EXPECT_EQ(PlotY(f, 0.1), 10);
    EXPECT_EQ(PlotX(f, 2.0), 249);
    QImage image(640, 360 + LegendRow(), QImage::Format_RGB32);
    DrawCurvePlot(image, curves, false, PlotFont(), true);
    auto pixel = [&](int x, int y) { return image.pixel(x, y) & 0xffffff; };
    EXPECT_EQ(pixel(249, 164), Blue);    // the 10 mA point's mark
    for (int y = f.top + 1; y < f.bottom; ++y)
        EXPECT_NE(pixel(f.right - 1, y), Blue) << y; // the 0 A point is not drawn at 4 V
    EXPECT_EQ(pixel(f.left + 1, 164), Grid); // a grid line at the middle decade
    const PlotFrame linear = FramePlot(curves, 640, 360, false, false);
    EXPECT_EQ(linear.leftOut, 0);
    EXPECT_FALSE(linear.logCurrent);
}

// The legend lies outside the frame whatever the number of curves and the
// size, down to the window's smallest plot; the log axis' title fits beside
// the frame, its note about the left-out points moving below when it does not.
TEST(PlotLegend, NeverOverTheCurvesAndTheTitlesWhole)
{
    const QFontMetrics m(PlotFont());
    for (QSize size : {QSize(640, 360), QSize(426, 180), QSize(1200, 700)})
        for (int n = 1; n <= MaxCurves; ++n)
            for (bool power : {false, true})
                for (bool log : {false, true}) {
                    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " "
                                                    << n << " curves" << power << log);
                    std::vector<TracedCurve> curves(static_cast<std::size_t>(n));
                    for (int c = 0; c < n; ++c) {
                        curves[std::size_t(c)].number = c + 5;
                        curves[std::size_t(c)].settings.bothDirections = true;
                        curves[std::size_t(c)].points = {At(0, 0), At(1, 0.001), At(5, 0.5)};
                    }
                    const PlotLayout l = LayOutPlot(curves, size, power, log, PlotFont());
                    const QRect frame(QPoint(l.frame.left, l.frame.top),
                                      QPoint(l.frame.right, l.frame.bottom));
                    EXPECT_FALSE(l.legend.intersects(frame));
                    EXPECT_GE(l.legend.top(), frame.bottom() + 40); // below the x axis' title
                    EXPECT_EQ(l.legend.bottom(), size.height() - 1);
                    EXPECT_EQ(int(l.swatches.size()), n + (power ? 1 : 0));
                    for (const auto& [at, text] : l.texts) {
                        const QRect box(at.x(), at.y() - m.ascent(), m.horizontalAdvance(text),
                                        m.height());
                        EXPECT_TRUE(l.legend.contains(box)) << text.toStdString();
                    }
                    EXPECT_LE(m.horizontalAdvance(l.yTitle), frame.height())
                        << l.yTitle.toStdString();
                    EXPECT_GT(frame.height(), size.height() / 2);
                    const QString note = QStringLiteral("%1 at or below 0 A left out").arg(n);
                    if (log) { // one point at 0 A each: told in the title or below
                        EXPECT_TRUE(l.yTitle.contains(note) || l.texts.back().second == note);
                    }
                }
}
