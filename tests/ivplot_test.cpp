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
    QImage image{640, 360, QImage::Format_RGB32};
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
    EXPECT_EQ(TextDiffers(legend, 62 + 8 + 22, 10 + 6 + m.ascent()), 0);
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
    const PlotFrame f = FramePlot(curves, 640, 360, true);
    EXPECT_EQ(f.right, 639 - 62);
    int outside = 0; // beyond the frame only black text and ticks on white
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y) & 0xffffff;
            const bool inFrame = x >= f.left && x <= f.right && y >= f.top && y <= f.bottom;
            outside += !inFrame && p != White && p != Black;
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
    EXPECT_DOUBLE_EQ(f.y.lo, 0.001);
    EXPECT_DOUBLE_EQ(f.y.hi, 0.1);
    EXPECT_EQ(f.leftOut, 1);
    EXPECT_EQ(PlotY(f, 0.001), 319);
    EXPECT_EQ(PlotY(f, 0.01), 164); // 319 - 154.5, rounded away from zero
    EXPECT_EQ(PlotY(f, 0.1), 10);
    EXPECT_EQ(PlotX(f, 2.0), 249);
    QImage image(640, 360, QImage::Format_RGB32);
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
