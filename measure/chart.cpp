#include "measure/chart.h"

#include "measure/format.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Gray = qRgb(128, 128, 128);
constexpr QRgb Red = qRgb(255, 0, 0);
constexpr QRgb Blue = qRgb(0, 0, 255);

int RoundRow(double offset)
{
    // Readings far above the scale leave the surface; keep the arithmetic in range.
    const double row = 200.0 - std::nearbyint(std::clamp(offset, -1e6, 1e6));
    return int(row);
}

// Plots steps k = 0 .. steps-1 of the line between two device pixels; the
// minor axis moves by the rounded share of the way, as Bresenham's algorithm
// does. Each step covers `thick` pixels across the line (one logical pixel on a
// screen with more device pixels to it). A dotted line has square dots: `thick`
// steps drawn, `thick` left out. Only the steps whose major coordinate lies on
// the image are visited.
void Line(QImage& image, QPoint a, QPoint b, QRgb colour, bool dotted, int thick)
{
    const int dx = b.x() - a.x(), dy = b.y() - a.y();
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int steps = xMajor ? std::abs(dx) : std::abs(dy);
    if (steps == 0)
        return;
    const int major0 = xMajor ? a.x() : a.y();
    const int majorDir = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const int minor0 = xMajor ? a.y() : a.x();
    const int minorSpan = xMajor ? dy : dx;
    const int minorDir = minorSpan < 0 ? -1 : 1;
    const int majorLimit = xMajor ? image.width() : image.height();
    const int minorLimit = xMajor ? image.height() : image.width();
    // First and last k whose major coordinate is on the image.
    int kFirst = 0, kLast = steps - 1;
    if (majorDir > 0) {
        kFirst = std::max(kFirst, -major0);
        kLast = std::min(kLast, majorLimit - 1 - major0);
    } else {
        kFirst = std::max(kFirst, major0 - (majorLimit - 1));
        kLast = std::min(kLast, major0);
    }
    if (kFirst > kLast)
        return;
    QRgb* const bits = reinterpret_cast<QRgb*>(image.bits()); // one detach check per line
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    const qsizetype majorStep = xMajor ? 1 : stride, minorStep = xMajor ? stride : 1;
    // offset(k) = (2k|m| + steps) / (2 steps), kept incrementally.
    const long long twoSteps = 2LL * steps, twoSpan = 2LL * std::abs(minorSpan);
    long long num = twoSpan * kFirst + steps;
    int offset = int(num / twoSteps);
    long long next = twoSteps * (offset + 1);
    for (int k = kFirst; k <= kLast; ++k, num += twoSpan) {
        while (num >= next) {
            ++offset;
            next += twoSteps;
        }
        if (dotted && (thick == 1 ? k : k / thick) % 2 != 0)
            continue;
        const int minor = minor0 + minorDir * offset;
        const qsizetype at = qsizetype(major0 + majorDir * k) * majorStep;
        if (thick == 1) { // the ordinary screen: one pixel, kept quick
            if (minor >= 0 && minor < minorLimit)
                bits[at + minor * minorStep] = colour;
            continue;
        }
        for (int m = std::max(minor, 0); m < std::min(minor + thick, minorLimit); ++m)
            bits[at + m * minorStep] = colour;
    }
}

// Logical pixels to device pixels: logical pixel v covers device pixels from
// floor(v * scale) on, and a one-pixel line is round(scale) device pixels wide.
int ToDevice(int v, double scale) { return scale == 1.0 ? v : int(std::floor(v * scale)); }
QPoint ToDevice(QPoint p, double scale) { return {ToDevice(p.x(), scale), ToDevice(p.y(), scale)}; }
int LineWidth(double scale) { return std::max(1, int(std::lround(scale))); }

void ScaledLine(QImage& image, QPoint a, QPoint b, QRgb colour, bool dotted)
{
    const double scale = image.devicePixelRatio();
    Line(image, ToDevice(a, scale), ToDevice(b, scale), colour, dotted, LineWidth(scale));
}

void Label(QPainter& painter, const QFontMetrics& metrics, QPoint topLeft, const QString& text,
           QRgb colour)
{
    const QRect box(topLeft, QSize(metrics.horizontalAdvance(text), metrics.height()));
    painter.fillRect(box, QColor(White)); // opaque: the label interrupts the grid line
    painter.setPen(QColor(colour));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}
} // namespace

QImage NewChartPicture(double scale)
{
    QImage picture(int(std::ceil(ChartWidth * scale)), int(std::ceil(ChartHeight * scale)),
                   QImage::Format_RGB32);
    picture.setDevicePixelRatio(scale);
    return picture;
}

double VoltageScale(double setVoltage) { return setVoltage >= 1.0 ? setVoltage : 1.0; }
double CurrentScale(double setCurrent) { return setCurrent >= 0.1 ? setCurrent : 0.1; }

int VoltageRow(double volts, double scale) { return RoundRow(volts / scale * 90.0 + 10.0); }
int CurrentRow(double amps, double scale) { return RoundRow(amps / scale * 180.0 + 10.0); }

void SolidLine(QImage& image, QPoint a, QPoint b, QRgb colour)
{
    ScaledLine(image, a, b, colour, false);
}
void DottedLine(QImage& image, QPoint a, QPoint b, QRgb colour)
{
    ScaledLine(image, a, b, colour, true);
}

void DrawChart(QImage& image, const HistoryRing& history, int historyIndex, double setVoltage,
               double setCurrent, const QFont& labelFont)
{
    image.fill(White);
    const double us = VoltageScale(setVoltage);
    const double is = CurrentScale(setCurrent);
    for (int row : {10, 190, 100})
        DottedLine(image, QPoint(0, row), QPoint(ChartColumns, row), Gray);
    {
        QPainter painter(&image);
        painter.setFont(labelFont);
        const QFontMetrics metrics = painter.fontMetrics(); // resolved for the image, as drawn
        // Built as QStrings: GCC 12 warns (-Wrestrict, wrongly) of " " + std::string.
        Label(painter, metrics, QPoint(10, 5),
              QStringLiteral(" %1A ").arg(QString::fromStdString(FormatPlain(is))), Red);
        Label(painter, metrics, QPoint(10, 95),
              QStringLiteral(" %1V ").arg(QString::fromStdString(FormatPlain(us))), Blue);
    }
    int lastU = 0, lastI = 0;
    for (int i = 0; i <= ChartColumns; ++i) {
        const int r = (historyIndex + i) % ChartColumns;
        const int yU = VoltageRow(history[std::size_t(r)].voltage, us);
        const int yI = CurrentRow(history[std::size_t(r)].current, is);
        if (i >= 2) {
            SolidLine(image, QPoint(i - 1, lastU), QPoint(i, yU), Blue);
            SolidLine(image, QPoint(i - 1, lastI), QPoint(i, yI), Red);
        }
        if (r % 100 == 0)
            DottedLine(image, QPoint(i, 10), QPoint(i, 190), Gray);
        lastU = yU;
        lastI = yI;
    }
}

namespace {
// A mark over the chart: its text on a white box of its own, which interrupts
// any grid line under it, as the scale labels do.
void DrawMark(QImage& image, const QFont& font, int left, int right, const QString& text,
              QRgb colour)
{
    QPainter painter(&image);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const int width = metrics.horizontalAdvance(text) + 4;
    const QRect box(left >= 0 ? left : right - width, 2, width, metrics.height());
    painter.fillRect(box, QColor(White));
    painter.setPen(QColor(colour));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}
} // namespace

void DrawRecordMark(QImage& image, const QFont& font)
{
    // Its box reaches the right edge: no stray dot of the top grid line beside it.
    DrawMark(image, font, -1, int(image.deviceIndependentSize().width()), QStringLiteral("REC"),
             Red);
}

void DrawRunMark(QImage& image, const QString& text, const QFont& font)
{
    DrawMark(image, font, RunMarkLeft, -1, text, qRgb(0, 0, 0));
}

QRect RunMarkBox(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    return QRect(RunMarkLeft, 2, metrics.horizontalAdvance(text) + 4, metrics.height());
}

void DrawRemoteMark(QImage& image, const QString& text, bool besideRecord, const QFont& font)
{
    int right = int(image.deviceIndependentSize().width());
    if (besideRecord) { // as DrawMark measures it, on this image
        QPainter painter(&image);
        painter.setFont(font);
        right -= painter.fontMetrics().horizontalAdvance(QStringLiteral("REC")) + 4 + 2;
    }
    DrawMark(image, font, -1, right, text, qRgb(0, 0, 128));
}
