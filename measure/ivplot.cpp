// The I-V plot: current against voltage, whatever was swept, with round axes.
#include "measure/ivcurve.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace {
constexpr QRgb Frame = 0x000000, Grid = 0xdcdcdc;
constexpr int TickLength = 4;

int Scale(double value, const PlotAxis& axis, int from, int to)
{
    return from + int(std::lround((value - axis.lo) / (axis.hi - axis.lo) * (to - from)));
}

struct Range {
    double lo = 0.0, hi = 0.0;
    bool any = false;
    void Add(double v)
    {
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
};

void DrawLabels(QPainter& p, const PlotFrame& f, const QFontMetrics& m)
{
    const int n = int(std::lround((f.x.hi - f.x.lo) / f.x.step));
    for (int i = 0; i <= n; ++i) {
        const double v = f.x.lo + i * f.x.step;
        const int x = PlotX(f, v);
        p.setPen(QColor(Grid));
        if (x > f.left && x < f.right)
            p.drawLine(x, f.top + 1, x, f.bottom - 1);
        p.setPen(QColor(Frame));
        p.drawLine(x, f.bottom, x, f.bottom + TickLength);
        const QString text = TickLabel(v, f.x.decimals);
        p.drawText(x - m.horizontalAdvance(text) / 2, f.bottom + TickLength + 2 + m.ascent(), text);
    }
    auto vertical = [&](const PlotAxis& axis, bool right) {
        const bool log = !right && f.logCurrent; // lo and hi are powers of ten, a tick each
        const int count = log ? int(std::lround(std::log10(axis.hi / axis.lo)))
                              : int(std::lround((axis.hi - axis.lo) / axis.step));
        for (int i = 0; i <= count; ++i) {
            const double v = log ? axis.lo * std::pow(10.0, i) : axis.lo + i * axis.step;
            const int y = right ? PlotPowerY(f, v) : PlotY(f, v);
            p.setPen(QColor(Grid));
            if (!right && y > f.top && y < f.bottom)
                p.drawLine(f.left + 1, y, f.right - 1, y);
            p.setPen(QColor(Frame));
            const QString text =
                TickLabel(v, log ? std::max(0, int(-std::floor(std::log10(v) + 1e-9)))
                                 : axis.decimals);
            const int baseline = y + m.ascent() / 2 - 1;
            if (right) {
                p.drawLine(f.right, y, f.right + TickLength, y);
                p.drawText(f.right + TickLength + 3, baseline, text);
            } else {
                p.drawLine(f.left - TickLength, y, f.left, y);
                p.drawText(f.left - TickLength - 3 - m.horizontalAdvance(text), baseline, text);
            }
        }
    };
    vertical(f.y, false);
    if (f.showPower)
        vertical(f.power, true);
}

void DrawTitles(QPainter& p, const PlotLayout& l, const QFontMetrics& m, QSize size)
{
    const PlotFrame& f = l.frame;
    p.setPen(QColor(Frame));
    const QString xTitle = QStringLiteral("Voltage (V)");
    p.drawText((f.left + f.right - m.horizontalAdvance(xTitle)) / 2,
               l.legend.top() - 4 - m.descent(), xTitle);
    auto rotated = [&](const QString& text, int x, int angle) {
        p.save();
        p.translate(x, (f.top + f.bottom) / 2);
        p.rotate(angle);
        p.drawText(-m.horizontalAdvance(text) / 2, 0, text);
        p.restore();
    };
    rotated(l.yTitle, 4 + m.ascent(), -90);
    if (f.showPower)
        rotated(QStringLiteral("Power (W)"), size.width() - 4 - m.ascent(), 90);
}

// Adds a point unless it falls on the pixel of the one before: a long curve
// has many points to a pixel, and each segment costs a stroke.
void Append(QPolygon& line, QPoint at)
{
    if (line.isEmpty() || line.last() != at)
        line << at;
}

// The pieces of a polyline that a dash pattern leaves visible (on, off pixels),
// as plain lines: the raster's own dashing strokes every segment on its own path.
std::vector<QLineF> Dashes(const QPolygon& line, double on, double off)
{
    std::vector<QLineF> pieces;
    double phase = 0.0; // where in the pattern the next segment starts
    for (int i = 1; i < line.size(); ++i) {
        const QPointF a = line[i - 1], b = line[i];
        const double length = QLineF(a, b).length();
        double at = 0.0;
        while (at < length) {
            const bool visible = phase < on;
            const double left = visible ? on - phase : on + off - phase;
            const double step = std::min(left, length - at);
            if (visible)
                pieces.emplace_back(a + (b - a) * (at / length),
                                    a + (b - a) * ((at + step) / length));
            at += step;
            phase += step;
            if (phase >= on + off)
                phase = 0.0;
        }
    }
    return pieces;
}

void DrawCurve(QPainter& p, const PlotFrame& f, const TracedCurve& c, QRgb colour)
{
    QPolygon forward, back, power;
    std::vector<QRect> marks;
    marks.reserve(c.points.size());
    for (const PointReadings& r : c.points) {
        if (f.logCurrent && !(r.MeanAmps() > 0.0))
            continue; // no place on a logarithmic axis
        const QPoint at(PlotX(f, r.MeanVolts()), PlotY(f, r.MeanAmps()));
        if (r.point.returning) {
            if (back.isEmpty() && !forward.isEmpty())
                back << forward.last(); // the way back starts where the way out turned
            Append(back, at);
        } else {
            Append(forward, at);
        }
        if (f.showPower)
            Append(power, QPoint(at.x(), PlotPowerY(f, r.Watts())));
        // A mark one pixel from the last one drawn would add no more than its rim.
        if (marks.empty() || std::abs(marks.back().x() + 2 - at.x()) > 1 ||
            std::abs(marks.back().y() + 2 - at.y()) > 1)
            marks.emplace_back(at.x() - 2, at.y() - 2, 5, 5);
    }
    p.setPen(QPen(QColor(colour), 1));
    p.drawPolyline(forward);
    std::vector<QLine> dashes; // whole pixels: the raster's quickest lines
    for (const QLineF& dash : Dashes(back, 5, 3))
        dashes.push_back(dash.toLine());
    p.drawLines(dashes.data(), int(dashes.size()));
    if (f.showPower) { // dotted: a pixel every third along the way
        std::vector<QPointF> dots;
        for (const QLineF& dot : Dashes(power, 1, 2))
            dots.push_back(dot.p1());
        p.drawPoints(dots.data(), int(dots.size()));
    }
    // The measured points, marked: one call for all of them.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(colour));
    p.drawRects(marks.data(), int(marks.size()));
    p.setBrush(Qt::NoBrush);
}

// Below the axis title, outside the frame: a sample of each curve's colour and
// its number, the power's dotted line, and what the axes leave unsaid.
void DrawLegend(QPainter& p, const PlotLayout& l, const std::vector<TracedCurve>& curves)
{
    for (std::size_t i = 0; i < l.swatches.size(); ++i) {
        const QRect& swatch = l.swatches[i];
        if (i < curves.size()) {
            p.fillRect(swatch, QColor(CurveColour(curves[i].number)));
        } else { // the power's entry: dots, as its lines
            p.setPen(QColor(Frame));
            for (int dot = 0; dot < swatch.width(); dot += 3)
                p.drawPoint(swatch.left() + dot, swatch.center().y());
        }
    }
    p.setPen(QColor(Frame));
    for (const auto& [at, text] : l.texts)
        p.drawText(at, text);
}
} // namespace

PlotAxis RoundAxis(double minValue, double maxValue, int ticks)
{
    if (!(maxValue > minValue)) // one value, or none: a unit around it
        maxValue = minValue + (minValue == 0.0 ? 1.0 : std::abs(minValue) * 0.1);
    const double rough = (maxValue - minValue) / std::max(1, ticks);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough * (1 - 1e-9)) {
            step = factor * power;
            break;
        }
    PlotAxis axis;
    axis.step = step;
    axis.lo = std::floor(minValue / step + 1e-9) * step;
    axis.hi = std::ceil(maxValue / step - 1e-9) * step;
    if (axis.hi <= axis.lo)
        axis.hi = axis.lo + step;
    axis.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return axis;
}

QString TickLabel(double value, int decimals)
{
    if (std::abs(value) < 1e-12)
        value = 0.0;                              // no "-0.0"
    return QString::number(value, 'f', decimals); // QString::number always writes '.'
}

PlotFrame FramePlot(const std::vector<TracedCurve>& curves, int width, int height, bool showPower,
                    bool logCurrent, int legendHeight)
{
    Range volts, amps, positive, watts;
    amps.Add(0.0); // the current and the power axes start at zero or below
    watts.Add(0.0);
    int leftOut = 0;
    for (const TracedCurve& c : curves)
        for (const PointReadings& r : c.points) {
            volts.Add(r.MeanVolts());
            amps.Add(r.MeanAmps());
            watts.Add(r.Watts());
            if (r.MeanAmps() > 0.0)
                positive.Add(r.MeanAmps());
            else
                ++leftOut;
        }
    if (!volts.any)
        volts.Add(0.0);
    PlotFrame f;
    f.left = 62;
    f.top = 10;
    f.right = width - 1 - (showPower ? 62 : 16);
    f.bottom = height - 1 - 40 - legendHeight;
    f.x = RoundAxis(volts.lo, volts.hi, 8);
    f.y = RoundAxis(amps.lo, amps.hi, 6);
    f.power = RoundAxis(watts.lo, watts.hi, 6);
    f.showPower = showPower;
    f.logCurrent = logCurrent;
    if (logCurrent) {
        f.leftOut = leftOut;
        // Whole decades around the positive currents; 1 mA to 1 A before any.
        const double lo = positive.any ? std::floor(std::log10(positive.lo) + 1e-9) : -3.0;
        double hi = positive.any ? std::ceil(std::log10(positive.hi) - 1e-9) : 0.0;
        if (hi <= lo)
            hi = lo + 1.0;
        f.y.lo = std::pow(10.0, lo);
        f.y.hi = std::pow(10.0, hi);
        f.y.step = 10.0;
        f.y.decimals = std::max(0, int(-lo));
    }
    return f;
}

int PlotX(const PlotFrame& f, double volts) { return Scale(volts, f.x, f.left, f.right); }
int PlotY(const PlotFrame& f, double amps)
{
    if (!f.logCurrent)
        return Scale(amps, f.y, f.bottom, f.top);
    PlotAxis decades;
    decades.lo = std::log10(f.y.lo);
    decades.hi = std::log10(f.y.hi);
    return Scale(std::log10(amps), decades, f.bottom, f.top);
}
int PlotPowerY(const PlotFrame& f, double watts) { return Scale(watts, f.power, f.bottom, f.top); }

QRgb CurveColour(int number)
{
    static constexpr QRgb Colours[MaxCurves] = {0x0000ff, 0xff0000, 0x008000, 0xff8c00,
                                                0x800080, 0x008b8b, 0x8b4513, 0xff1493};
    return Colours[((number - 1) % MaxCurves + MaxCurves) % MaxCurves];
}

namespace {
constexpr int SwatchWidth = 18, Margin = 4, EntryGap = 12;

// The legend's entries flowed into rows across the picture's width, from its
// bottom edge up; returns the rows' height.
int FlowLegend(PlotLayout& l, const std::vector<std::pair<bool, QString>>& entries, QSize size,
               const QFontMetrics& m)
{
    l.swatches.clear();
    l.texts.clear();
    struct Placed {
        int x, row;
        bool swatch;
        QString text;
    };
    std::vector<Placed> placed; // rows counted from the legend's top
    int x = Margin, row = 0;
    for (const auto& [swatch, text] : entries) {
        const int width = (swatch ? SwatchWidth + 4 : 0) + m.horizontalAdvance(text);
        if (x > Margin && x + width > size.width() - Margin) {
            x = Margin;
            ++row;
        }
        placed.push_back({x, row, swatch, text});
        x += width + EntryGap;
    }
    const int height = placed.empty() ? 0 : (row + 1) * m.height() + 2;
    const int top = size.height() - height;
    for (const Placed& e : placed) {
        const int y = top + e.row * m.height();
        int textAt = e.x;
        if (e.swatch) {
            l.swatches.emplace_back(e.x, y + m.height() / 2 - 1, SwatchWidth, 3);
            textAt += SwatchWidth + 4;
        }
        l.texts.emplace_back(QPoint(textAt, y + m.ascent()), e.text);
    }
    l.legend = QRect(0, top, size.width(), height);
    return height;
}
} // namespace

PlotLayout LayOutPlot(const std::vector<TracedCurve>& curves, QSize size, bool showPower,
                      bool logCurrent, const QFont& font)
{
    const QFontMetrics m(font);
    PlotLayout l;
    // Each curve with its number and settings while they take no more than a
    // quarter of the height; else the numbers alone (the curve list tells the rest).
    auto entries = [&](bool whole, const QString& note) {
        std::vector<std::pair<bool, QString>> list;
        for (const TracedCurve& c : curves)
            list.emplace_back(true, whole
                                        ? QStringLiteral("%1: %2").arg(c.number).arg(CurveLegend(c))
                                        : QString::number(c.number));
        if (showPower && !curves.empty())
            list.emplace_back(true, QStringLiteral("dotted: power (right axis)"));
        if (!note.isEmpty())
            list.emplace_back(false, note);
        return list;
    };
    auto lay = [&](const QString& note) {
        int height = FlowLegend(l, entries(true, note), size, m);
        if (height > size.height() / 4)
            height = FlowLegend(l, entries(false, note), size, m);
        l.frame = FramePlot(curves, size.width(), size.height(), showPower, logCurrent, height);
    };
    lay({});
    const PlotFrame& f = l.frame;
    l.yTitle = QStringLiteral("Current (A)");
    if (f.logCurrent) {
        l.yTitle = QStringLiteral("Current (A, log)");
        const QString note = QStringLiteral("%1 at or below 0 A left out").arg(f.leftOut);
        const QString whole = QStringLiteral("Current (A, log; %1)").arg(note);
        // The note goes in the title while it fits beside the frame, else below.
        if (f.leftOut && m.horizontalAdvance(whole) <= f.bottom - f.top)
            l.yTitle = whole;
        else if (f.leftOut)
            lay(note);
    }
    return l;
}

void PaintCurvePlot(QPainter& p, QSize size, const std::vector<TracedCurve>& curves, bool showPower,
                    const QFont& font, bool logCurrent)
{
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const PlotLayout l = LayOutPlot(curves, size, showPower, logCurrent, font);
    const PlotFrame& f = l.frame;
    p.setFont(font);
    const QFontMetrics m(font);
    DrawLabels(p, f, m);
    DrawTitles(p, l, m, size);
    p.save();
    p.setClipRect(QRect(QPoint(f.left, f.top), QPoint(f.right, f.bottom)));
    for (const TracedCurve& c : curves)
        DrawCurve(p, f, c, CurveColour(c.number));
    p.restore();
    DrawLegend(p, l, curves);
    p.setPen(QColor(Frame));
    p.drawRect(QRect(QPoint(f.left, f.top), QPoint(f.right, f.bottom)).adjusted(0, 0, -1, -1));
}

void DrawCurvePlot(QImage& image, const std::vector<TracedCurve>& curves, bool showPower,
                   const QFont& font, bool logCurrent)
{
    QPainter p(&image);
    PaintCurvePlot(p, image.deviceIndependentSize().toSize(), curves, showPower, font, logCurrent);
}
