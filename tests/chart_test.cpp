// Pixel probes of the history chart.
#include "measure/chart.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <tuple>

namespace {
// Pixels compared without their alpha.
const QRgb White = 0xffffff, Gray = 0x808080, Red = 0xff0000, Blue = 0x0000ff;

QFont LabelFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

struct Chart : testing::Test {
    HistoryRing history{};
    QImage image{ChartWidth, ChartHeight, QImage::Format_RGB32};

    void Draw(int index, double setVoltage = 30.0, double setCurrent = 5.0)
    {
        DrawChart(image, history, index, setVoltage, setCurrent, LabelFont());
    }
    QRgb At(int x, int y) const { return image.pixel(x, y) & 0xffffff; }
    int CountInColumn(int x, QRgb colour) const
    {
        int n = 0;
        for (int y = 0; y < ChartHeight; ++y)
            n += (image.pixel(x, y) & 0xffffff) == colour;
        return n;
    }
};
} // namespace

TEST(ChartRows, ScaleAndRounding)
{
    EXPECT_EQ(VoltageRow(15.0, 30.0), 145);
    EXPECT_EQ(VoltageRow(30.0, 30.0), 100);
    EXPECT_EQ(VoltageRow(0.0, 30.0), 190);
    EXPECT_EQ(CurrentRow(2.5, 5.0), 100);
    EXPECT_EQ(CurrentRow(5.0, 5.0), 10);
    EXPECT_EQ(CurrentRow(10.0, 5.0), -170);
    // Halves go to the even row: 32.5 -> 32, 77.5 -> 78.
    EXPECT_EQ(VoltageRow(8.0, 32.0), 168);
    EXPECT_EQ(VoltageRow(24.0, 32.0), 122);
    EXPECT_EQ(CurrentRow(0.5, 4.0), 168);
    EXPECT_DOUBLE_EQ(VoltageScale(0.0), 1.0);
    EXPECT_DOUBLE_EQ(VoltageScale(12.34), 12.34);
    EXPECT_DOUBLE_EQ(CurrentScale(0.05), 0.1);
    EXPECT_DOUBLE_EQ(CurrentScale(0.1), 0.1);
}

TEST(ChartLines, CoverTheStartAndStopShortOfTheEnd)
{
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    SolidLine(image, QPoint(1, 1), QPoint(5, 1), Red);
    EXPECT_EQ(image.pixel(1, 1) & 0xffffff, Red);
    EXPECT_EQ(image.pixel(4, 1) & 0xffffff, Red);
    EXPECT_EQ(image.pixel(5, 1) & 0xffffff, White);
    image.fill(qRgb(255, 255, 255));
    SolidLine(image, QPoint(2, 8), QPoint(3, 2), Blue); // steep: x moves half-way
    EXPECT_EQ(image.pixel(2, 8) & 0xffffff, Blue);
    EXPECT_EQ(image.pixel(3, 3) & 0xffffff, Blue);
    EXPECT_EQ(image.pixel(3, 2) & 0xffffff, White);
    image.fill(qRgb(255, 255, 255));
    DottedLine(image, QPoint(0, 0), QPoint(0, 9), Gray);
    EXPECT_EQ(image.pixel(0, 0) & 0xffffff, Gray);
    EXPECT_EQ(image.pixel(0, 1) & 0xffffff, White);
    EXPECT_EQ(image.pixel(0, 8) & 0xffffff, Gray);
    SolidLine(image, QPoint(-100, -100), QPoint(100000, 5), Red); // cut, no crash
}

TEST_F(Chart, GridRowsAndLabels)
{
    history.fill({15.0, 4.0}); // traces away from the grid: rows 145 and 46
    Draw(0);
    for (int row : {10, 100, 190}) {
        EXPECT_EQ(At(300, row), Gray) << row;
        EXPECT_EQ(At(301, row), White) << row; // dotted
        EXPECT_EQ(At(498, row), Gray) << row;
    }
    // The labels stand on white and interrupt the grid line behind them.
    EXPECT_EQ(At(12, 10), White);
    EXPECT_EQ(At(12, 100), White);
}

TEST_F(Chart, ScaleLabelsSayTheScales)
{
    // Each label, blanks included, against the same text drawn alone on white
    // with the same font: every pixel of its box must match.
    struct Case {
        double setVoltage, setCurrent;
        const char *current, *voltage;
    };
    const Case cases[] = {{30.0, 5.0, " 5A ", " 30V "},
                          {12.34, 1.234, " 1.234A ", " 12.34V "},
                          {0.0, 0.05, " 0.1A ", " 1V "}, // the floors
                          {1.0, 0.1, " 0.1A ", " 1V "}};
    const QFont font = LabelFont();
    const QFontMetrics metrics(font);
    history.fill({15.0, 4.0}); // traces away from the labels
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voltage);
        Draw(0, c.setVoltage, c.setCurrent);
        for (auto [text, colour, top] :
             {std::tuple{c.current, Red, 5}, std::tuple{c.voltage, Blue, 95}}) {
            const QString label = QString::fromLatin1(text);
            QImage expected(metrics.horizontalAdvance(label), metrics.height(),
                            QImage::Format_RGB32);
            expected.fill(White);
            QPainter painter(&expected);
            painter.setFont(font);
            painter.setPen(QColor(colour));
            painter.drawText(0, metrics.ascent(), label);
            painter.end();
            int differing = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x)
                    differing += (expected.pixel(x, y) & 0xffffff) != At(10 + x, top + y);
            EXPECT_EQ(differing, 0) << text;
            // Past the box the dotted grid line goes on.
            const int row = top == 5 ? 10 : 100;
            const int after = 10 + expected.width();
            EXPECT_TRUE(At(after, row) == Gray || At(after + 1, row) == Gray) << text;
        }
    }
}

TEST_F(Chart, TracesLieOnTheirRows)
{
    history.fill({15.0, 2.5});
    Draw(0);
    EXPECT_EQ(At(250, 145), Blue);
    EXPECT_EQ(At(250, 100), Red); // on top of the voltage grid line
    EXPECT_EQ(At(250, 144), White);
    EXPECT_EQ(At(250, 146), White);
    EXPECT_EQ(At(499, 145), Blue); // the segment towards column 500 starts at 499
}

TEST_F(Chart, ScalesNeverFallBelowTheirFloors)
{
    history.fill({0.5, 0.05}); // half of 1 V, half of 0.1 A
    Draw(0, 0.0, 0.05);
    EXPECT_EQ(At(250, 145), Blue);
    EXPECT_EQ(At(250, 100), Red);
}

TEST_F(Chart, VerticalLinesMarkEveryHundredthRecord)
{
    Draw(37);
    for (int x : {63, 163, 263, 363, 463}) {
        EXPECT_EQ(At(x, 20), Gray) << x;
        EXPECT_EQ(At(x, 21), White) << x;
        EXPECT_EQ(At(x, 188), Gray) << x;
    }
    EXPECT_EQ(At(64, 20), White);
    EXPECT_EQ(At(100, 20), White);
    Draw(0);
    for (int x : {0, 100, 200, 300, 400})
        EXPECT_EQ(At(x, 20), Gray) << x;
}

TEST_F(Chart, ColumnsZeroAndOneAreNeverJoined)
{
    history[0].voltage = 30.0; // column 0 (and 500) high, all others at zero
    Draw(0);
    EXPECT_EQ(CountInColumn(0, Blue), 0);
    EXPECT_EQ(CountInColumn(1, Blue), 0); // row 190 of column 1 is under the red trace
    EXPECT_EQ(At(1, 150), White);
    EXPECT_GT(CountInColumn(499, Blue), 1); // the way up to column 500
}

TEST_F(Chart, ReadingFarAboveTheScaleIsCutAtTheTop)
{
    for (int r = 250; r < 500; ++r)
        history[std::size_t(r)].current = 10.0; // twice the scale: row -170
    Draw(0);
    EXPECT_EQ(At(250, 0), Red);
    EXPECT_EQ(At(249, 189), Red);
    EXPECT_EQ(CountInColumn(300, Red), 0);
}

TEST_F(Chart, IndexFiveHundredDrawsRecordsByColumn)
{
    history[250] = {30.0, 0.0};
    history[500] = {30.0, 5.0}; // the newest record, which no column shows
    Draw(500);
    EXPECT_EQ(At(250, 100), Blue); // column i shows record i mod 500
    for (int x = 60; x < ChartWidth; ++x) {
        if (x < 248 || x > 250) {
            EXPECT_NE(At(x, 100), Blue) << x;
        }
        EXPECT_NE(At(x, 10), Red) << x;
    }
}

// The chart at a screen's scale: the same logical picture with more device pixels.
namespace {
struct ScaledChart {
    double scale;
    QImage image = NewChartPicture(scale);
    HistoryRing history{};

    explicit ScaledChart(double s) : scale(s) { history.fill({15.0, 4.0}); } // rows 145 and 46
    void Draw(double setVoltage = 30.0, double setCurrent = 5.0)
    {
        DrawChart(image, history, 0, setVoltage, setCurrent, LabelFont());
    }
    // The device pixel where logical pixel (x, y) begins.
    QRgb At(int x, int y, int dx = 0, int dy = 0) const
    {
        return image.pixel(int(std::floor(x * scale)) + dx, int(std::floor(y * scale)) + dy) &
               0xffffff;
    }
};

// The label drawn alone on white at the given scale, as the chart's label box holds it.
QImage LabelAlone(const QString& label, QRgb colour, double scale)
{
    const QFontMetrics metrics(LabelFont());
    QImage alone(int(metrics.horizontalAdvance(label) * scale), int(metrics.height() * scale),
                 QImage::Format_RGB32);
    alone.setDevicePixelRatio(scale);
    alone.fill(White);
    QPainter painter(&alone);
    painter.setFont(LabelFont());
    painter.setPen(QColor(colour));
    painter.drawText(0, metrics.ascent(), label);
    return alone;
}
} // namespace

TEST(ChartAtScale, GridLinesAreOneLogicalPixelWide)
{
    // scale, picture size, device rows of a one-pixel line
    const std::tuple<double, QSize, int> cases[] = {
        {1.0, {500, 200}, 1}, {1.25, {625, 250}, 1}, {1.5, {750, 300}, 2}, {2.0, {1000, 400}, 2}};
    for (auto [scale, size, width] : cases) {
        SCOPED_TRACE(scale);
        ScaledChart chart(scale);
        chart.Draw();
        EXPECT_EQ(chart.image.size(), size);
        for (int row : {10, 100, 190}) {
            // Square dots as wide as the line, as far apart, counted from the left edge.
            int wrong = 0;
            for (int x = int(210 * scale); x < int(290 * scale); ++x) {
                const QRgb dot = (x / width) % 2 == 0 ? Gray : White;
                for (int d = 0; d < width; ++d)
                    wrong += chart.At(0, row, x, d) != dot;
                wrong += chart.At(0, row, x, -1) != White;
                wrong += chart.At(0, row, x, width) != White;
            }
            EXPECT_EQ(wrong, 0) << row;
        }
        EXPECT_EQ(chart.At(250, 145), Blue); // the traces on their rows
        EXPECT_EQ(chart.At(250, 46), Red);
        EXPECT_EQ(chart.At(250, 145, 0, width - 1), Blue);
        EXPECT_EQ(chart.At(250, 145, 0, width), White);
        // The vertical line of record 200, dotted from row 10 down: its sixth dot.
        for (int d = 0; d < width; ++d)
            EXPECT_EQ(chart.At(200, 10, d, 10 * width), Gray);
        EXPECT_EQ(chart.At(200, 10, -1, 10 * width), White);
        EXPECT_EQ(chart.At(200, 10, width, 10 * width), White);
        EXPECT_EQ(chart.At(200, 10, 0, 11 * width), White);
    }
}

TEST(ChartAtScale, EveryPixelIsOneOfTheChartsColours)
{
    // Crisp at every scale: no smoothed edge of a line, a label or a mark.
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        ScaledChart chart(scale);
        for (int r = 0; r < HistorySize; ++r)
            chart.history[std::size_t(r)] = {12.0 + 10.0 * std::sin(r * 0.05),
                                             2.0 + std::cos(r * 0.1)};
        chart.Draw(24.0, 4.25);
        DrawRecordMark(chart.image, LabelFont());
        DrawRunMark(chart.image, QStringLiteral("SEQ 3/12"), LabelFont());
        int other = 0;
        for (int y = 0; y < chart.image.height(); ++y)
            for (int x = 0; x < chart.image.width(); ++x) {
                const QRgb c = chart.image.pixel(x, y) & 0xffffff;
                other += c != White && c != Gray && c != Red && c != Blue && c != 0;
            }
        EXPECT_EQ(other, 0);
    }
}

TEST(ChartAtScale, LabelsAtScaleTwoAreTheTextDrawnAtThatScale)
{
    const std::tuple<double, double, const char*, const char*> cases[] = {
        {30.0, 5.0, " 5A ", " 30V "},
        {12.34, 4.25, " 4.25A ", " 12.34V "},
        {4.25, 0.05, " 0.1A ", " 4.25V "}};
    for (auto [setVoltage, setCurrent, current, voltage] : cases) {
        ScaledChart chart(2.0);
        chart.Draw(setVoltage, setCurrent);
        for (auto [text, colour, top] :
             {std::tuple{current, Red, 5}, std::tuple{voltage, Blue, 95}}) {
            const QImage expected = LabelAlone(QString::fromLatin1(text), colour, 2.0);
            int differing = 0, coloured = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x) {
                    const QRgb want = expected.pixel(x, y) & 0xffffff;
                    differing += want != (chart.image.pixel(20 + x, 2 * top + y) & 0xffffff);
                    coloured += want == colour;
                }
            EXPECT_EQ(differing, 0) << text;
            EXPECT_GT(coloured, 20) << text; // the text itself, not only its background
        }
    }
}

TEST(ChartAtScale, RecStandsOnABoxOfItsOwn)
{
    // No dot of the top grid line through REC: from the first red column of its
    // text to the right edge, the line's rows are free of gray.
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        ScaledChart chart(scale);
        chart.Draw();
        DrawRecordMark(chart.image, LabelFont());
        const QImage& image = chart.image;
        const int top = int(std::floor(10 * scale)), width = std::max(1, int(std::lround(scale)));
        int left = image.width(), right = -1;
        for (int y = 0; y < int(24 * scale); ++y)
            for (int x = image.width() / 2; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xffffff) == Red) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GT(right - left, int(10 * scale)) << "no REC";
        for (int y = top; y < top + width; ++y) {
            for (int x = left - 1; x < image.width(); ++x)
                EXPECT_NE(image.pixel(x, y) & 0xffffff, Gray) << x << "," << y;
            EXPECT_EQ(image.pixel(int(300 * scale), y) & 0xffffff, Gray); // the line is there
        }
    }
}
