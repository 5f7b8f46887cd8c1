#include "measure/sequenceplot.h"

#include "measure/format.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int Left = 46, Right = 50, Top = 8, Bottom = 22;
const QColor PlanVolts(0, 0, 255), PlanAmps(255, 0, 0);
const QColor MeasuredVolts(0, 0, 120), MeasuredAmps(140, 0, 0);
const QColor Grid(200, 200, 200), Axis(128, 128, 128);
const QColor OutputOff(228, 228, 228);

struct Frame {
    int left, top, width, height;
    int Y(double value, double scale) const
    {
        const double share = std::clamp(value / scale, -0.05, 1.05);
        return top + height - int(std::lround(share * height));
    }
};

// The lines are written straight into the picture, one column at a time: a
// vertical span from the last column's row to this one's. A dense plan jumps
// in every column, and QPainter would stroke each jump as a line of its own.
void Span(QImage& image, const Frame& f, int x, int y0, int y1, QRgb colour)
{
    if (y0 > y1)
        std::swap(y0, y1);
    y0 = std::max(y0, f.top);
    y1 = std::min(y1, f.top + f.height);
    for (int y = y0; y <= y1; ++y)
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = colour;
}

// The plan: its value in every column, vertical where it changes.
void StepLine(QImage& image, const Frame& f, const std::vector<int>& units, double unitScale,
              double scale, QRgb colour)
{
    for (std::size_t c = 0; c < units.size(); ++c) {
        const int y = f.Y(units[c] * unitScale, scale);
        const int last = c > 0 ? f.Y(units[c - 1] * unitScale, scale) : y;
        Span(image, f, f.left + int(c), last, y, colour);
    }
}

// The measured run two pixels bold, joined from column to column; a column
// without readings breaks the line.
void DrawMeasured(QImage& image, const Frame& f, const std::vector<double>& means, double scale,
                  QRgb colour)
{
    for (std::size_t c = 0; c < means.size(); ++c) {
        if (std::isnan(means[c]))
            continue;
        const int y = f.Y(means[c], scale);
        const int last = c > 0 && !std::isnan(means[c - 1]) ? f.Y(means[c - 1], scale) : y;
        Span(image, f, f.left + int(c), std::min(last, y), std::max(last, y) + 1, colour);
    }
}

void ScaleLabels(QPainter& p, const Frame& f, double scale, const char* unit, bool left,
                 const QColor& colour)
{
    p.setPen(colour);
    for (int i = 0; i <= 2; ++i) {
        const double value = scale * i / 2;
        const int y = f.Y(value, scale);
        const QString text = QString::fromStdString(FormatPlain(value) + " " + unit);
        const QRect box = left ? QRect(0, y - 7, f.left - 4, 14)
                               : QRect(f.left + f.width + 4, y - 7, Right - 4, 14);
        p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
    }
}

void TimeLabels(QPainter& p, const Frame& f, std::int64_t passMs)
{
    const TimeAxis axis = ChooseTimeAxis(passMs);
    const double units = double(passMs) / axis.unitMs;
    for (int i = 0; i * axis.tick <= units + 1e-9; ++i) {
        const double at = i * axis.tick;
        const int x = f.left + int(std::lround(at / units * (f.width - 1)));
        p.setPen(Grid);
        p.drawLine(x, f.top, x, f.top + f.height);
        p.setPen(Axis);
        const QString text = QString::fromStdString(FormatPlain(at) + " " + axis.unit);
        p.drawText(QRect(x - 40, f.top + f.height + 3, 80, Bottom - 4), Qt::AlignCenter, text);
    }
}
} // namespace

TimeAxis ChooseTimeAxis(std::int64_t passMs)
{
    const double seconds = double(std::max<std::int64_t>(passMs, 1)) / 1000.0;
    TimeAxis axis{"s", 1000.0, 1.0};
    if (seconds > 7200)
        axis = {"h", 3600000.0, 1.0};
    else if (seconds > 180)
        axis = {"min", 60000.0, 1.0};
    const double units = double(passMs) / axis.unitMs;
    axis.tick = NiceCeiling(units / 8.0); // at most eight steps between labels
    return axis;
}

double NiceCeiling(double value)
{
    if (!(value > 0))
        return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= value * (1 - 1e-9))
            return m * power;
    return 10.0 * power;
}

std::vector<double> ColumnMeans(const std::vector<SeqSample>& samples, std::int64_t passMs,
                                int columns)
{
    std::vector<double> sum(std::size_t(std::max(columns, 0)), 0.0);
    std::vector<int> count(sum.size(), 0);
    if (passMs <= 0 || columns <= 0)
        return sum;
    const double perMs = double(columns) / double(passMs); // no division a sample
    for (const SeqSample& s : samples) {
        const int c = std::clamp(int(double(s.planMs) * perMs), 0, columns - 1);
        sum[std::size_t(c)] += s.value;
        ++count[std::size_t(c)];
    }
    for (std::size_t c = 0; c < sum.size(); ++c)
        sum[c] = count[c] ? sum[c] / count[c] : std::numeric_limits<double>::quiet_NaN();
    return sum;
}

std::vector<int> PlanColumns(const std::vector<SeqStep>& steps, SeqColumn column, int columns)
{
    std::vector<int> values(std::size_t(std::max(columns, 0)), 0);
    const std::int64_t pass = PassMs(steps);
    if (steps.empty() || pass <= 0)
        return values;
    std::size_t k = 0;
    std::int64_t stepEnd = std::int64_t(steps[0].deciseconds) * 100;
    for (int c = 0; c < columns; ++c) {
        const std::int64_t at = (2 * std::int64_t(c) + 1) * pass / (2 * std::int64_t(columns));
        while (at >= stepEnd && k + 1 < steps.size())
            stepEnd += std::int64_t(steps[++k].deciseconds) * 100;
        values[std::size_t(c)] = SeqFieldOf(steps[k], column);
    }
    return values;
}

void DrawSequencePlot(QImage& image, const std::vector<SeqStep>& steps,
                      const std::vector<SeqSample>& volts, const std::vector<SeqSample>& amps,
                      std::int64_t nowMs, const QFont& font)
{
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    const Frame f{Left, Top, image.width() - Left - Right, image.height() - Top - Bottom};
    if (f.width < 2 || f.height < 2)
        return;
    p.setPen(Axis);
    p.drawRect(f.left, f.top, f.width - 1, f.height);
    const std::int64_t pass = PassMs(steps);
    if (steps.empty() || pass <= 0) {
        p.drawText(QRect(f.left, f.top, f.width, f.height), Qt::AlignCenter,
                   QStringLiteral("No steps yet: add steps, a ramp, or load a file."));
        return;
    }
    const std::vector<int> v = PlanColumns(steps, SeqColumn::Voltage, f.width);
    const std::vector<int> a = PlanColumns(steps, SeqColumn::Current, f.width);
    const std::vector<double> mv = ColumnMeans(volts, pass, f.width);
    const std::vector<double> ma = ColumnMeans(amps, pass, f.width);
    double vMax = 1.0, aMax = 0.1;
    for (const SeqStep& s : steps) {
        vMax = std::max(vMax, s.centivolts / 100.0);
        aMax = std::max(aMax, s.milliamps / 1000.0);
    }
    for (double m : mv)
        vMax = std::isnan(m) ? vMax : std::max(vMax, m);
    for (double m : ma)
        aMax = std::isnan(m) ? aMax : std::max(aMax, m);
    vMax = NiceCeiling(vMax);
    aMax = NiceCeiling(aMax);

    TimeLabels(p, f, pass);
    ScaleLabels(p, f, vMax, "V", true, PlanVolts);
    ScaleLabels(p, f, aMax, "A", false, PlanAmps);
    p.end(); // the lines go straight into the pixels
    // Steps with the output off are shaded: their set-points never reach the terminals.
    const std::vector<int> on = PlanColumns(steps, SeqColumn::Output, f.width);
    for (int c = 1; c + 1 < int(on.size()); ++c) // inside the frame
        if (on[std::size_t(c)] == 0)
            Span(image, f, f.left + c, f.top + 1, f.top + f.height - 1, OutputOff.rgb());
    StepLine(image, f, v, 0.01, vMax, PlanVolts.rgb());
    StepLine(image, f, a, 0.001, aMax, PlanAmps.rgb());
    DrawMeasured(image, f, mv, vMax, MeasuredVolts.rgb());
    DrawMeasured(image, f, ma, aMax, MeasuredAmps.rgb());
    if (nowMs >= 0) { // "now": a dashed black line
        const int x =
            f.left + int(std::clamp<std::int64_t>(nowMs * f.width / pass, 0, f.width - 1));
        for (int y = f.top; y <= f.top + f.height; y += 6)
            Span(image, f, x, y, y + 2, qRgb(0, 0, 0));
    }
}
