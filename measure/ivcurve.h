// The I-V curve tracer's logic: the points of a sweep, the readings that make
// up each point, the limits that end a sweep, the CSV rows and the plot.
// Values on the line are whole units of the supply's resolution: hundredths
// of a volt and thousandths of an ampere.
#pragma once

#include "control/commands.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QPainter;

enum class SweepQuantity { Voltage, Current };

inline constexpr int MaxSweepPoints = 1000;
inline constexpr int MaxCurves = 8;

struct SweepSettings {
    SweepQuantity swept = SweepQuantity::Voltage;
    double from = 0.0, to = 10.0; // volts or amperes of the swept quantity
    bool byCount = false;         // a number of points instead of a step
    double step = 0.5;
    int count = 21;
    double held = 1.0; // the other quantity: the current limit, or the voltage
    double settleSeconds = 0.5;
    int readings = 3;
    bool bothDirections = false;
    std::optional<double> stopAmps, stopWatts;
    bool outputOffAtEnd = true;
};

// One point to set: both set-points, and whether it lies on the way back.
struct SweepPoint {
    int centivolts = 0;
    int milliamps = 0;
    bool returning = false;
};

int ToCentivolts(double volts);        // rounded to the supply's 10 mV
int ToMilliamps(double amps);          // rounded to 1 mA
std::string VoltsText(int centivolts); // "05.00", as the supply takes it
std::string AmpsText(int milliamps);   // "0.100"

// The points of a sweep in the order they are set, or why there are none.
struct PointList {
    std::vector<SweepPoint> points;
    QString error;
};
PointList SweepPoints(const SweepSettings& settings);

// What the supply holds before a sweep starts, as it answered.
struct SupplyHeld {
    int centivolts = 0;
    int milliamps = 0;
    bool outputOn = false;
};

// The commands that start a sweep (held quantity, first point, output on) and
// the one that sets each next point. With the output on, the set-point that
// goes down goes first, so that between the two commands the supply holds
// nothing above both what it held and what the first point asks.
std::vector<std::string> StartCommands(const SweepSettings& settings, const SweepPoint& first,
                                       const SupplyHeld& before);
std::string PointCommand(const SweepSettings& settings, const SweepPoint& point);

// The readings of one point: only those the supply answered, taken after the
// point was set and had settled.
struct PointReadings {
    SweepPoint point;
    double voltSum = 0.0, ampSum = 0.0;
    int volts = 0, amps = 0;
    double minAmps = 0.0, maxAmps = 0.0;

    void AddVolts(double value);
    void AddAmps(double value);
    bool Complete(int wanted) const { return volts >= wanted && amps >= wanted; }
    double MeanVolts() const { return volts ? voltSum / volts : 0.0; }
    double MeanAmps() const { return amps ? ampSum / amps : 0.0; }
    double Watts() const { return MeanVolts() * MeanAmps(); }
};

// A voltage sweep with a stop current holds the current limit at the smaller
// of the held current and the stop current, so the device never carries
// more, and ends at the first point where the supply limits the current.
bool HoldsCompliance(const SweepSettings& settings);

// Why a finished point ends the sweep ("Stopped at 0.512 A, the current limit
// you set"), or nothing.
std::optional<QString> LimitReached(const SweepSettings& settings, const PointReadings& point);

// One traced curve: its settings, when it ran, and its points.
struct TracedCurve {
    SweepSettings settings;
    QDateTime started;
    std::vector<PointReadings> points;
    // Given when the sweep starts, never reused nor changed: the curve's name in
    // the list, the plot and the files, and the choice of its colour.
    int number = 1;
};
QString CurveLegend(const TracedCurve& curve); // "V 0.00-10.00 V, 1.000 A, 14:03:12"

// The CSV of a curve: header and rows with CR LF, '.' decimals. The last
// column tells the way out ("up") from the way back ("down").
inline constexpr const char* CurveCsvHeader =
    "set_voltage_V,set_current_A,voltage_V,current_A,power_W,readings,current_min_A,"
    "current_max_A,direction\r\n";
std::vector<QString> CurveRow(const PointReadings& point); // the cells of one row, as the table
std::string CurveCsv(const TracedCurve& curve);
// Every curve in one file: its number and legend before each row.
std::string AllCurvesCsv(const std::vector<TracedCurve>& curves);
// Before a sweep starts with every place taken: which curve will make room.
std::optional<QString> CurveToGo(const std::vector<TracedCurve>& curves);

// --- the plot ---

// An axis from lo to hi in round steps of 1, 2 or 5 times a power of ten,
// with room for about `ticks` steps; lo and hi are multiples of step.
struct PlotAxis {
    double lo = 0.0, hi = 1.0, step = 0.2;
    int decimals = 1;
};
PlotAxis RoundAxis(double minValue, double maxValue, int ticks = 5);
QString TickLabel(double value, int decimals); // '.' decimals, whatever the locale

// Where the plot's frame lies inside the picture, and the axes.
// With a logarithmic current axis, y runs from one power of ten to another, a
// tick at each, and points at or below zero current are left out (counted in
// `leftOut`, which the axis title tells).
struct PlotFrame {
    int left = 0, top = 0, right = 0, bottom = 0; // the frame's corners, inclusive
    PlotAxis x, y, power;
    bool showPower = false;
    bool logCurrent = false;
    int leftOut = 0;
};
// legendHeight: the rows below the axis title that the legend takes.
PlotFrame FramePlot(const std::vector<TracedCurve>& curves, int width, int height, bool showPower,
                    bool logCurrent = false, int legendHeight = 0);
int PlotX(const PlotFrame& frame, double volts);
int PlotY(const PlotFrame& frame, double amps); // amps > 0 on a logarithmic axis
int PlotPowerY(const PlotFrame& frame, double watts);

QRgb CurveColour(int number); // eight colours in turn: eight curves in a row differ

// The whole plot's places: the frame, and below the axis title, outside the
// frame, the legend: a sample of each curve's colour (in the curves' order,
// then the power's dots) with its number, and each entry's text at its baseline.
struct PlotLayout {
    PlotFrame frame;
    QString yTitle; // the current axis' title, as long as fits beside the frame
    QRect legend;
    std::vector<QRect> swatches;
    std::vector<std::pair<QPoint, QString>> texts;
};
PlotLayout LayOutPlot(const std::vector<TracedCurve>& curves, QSize size, bool showPower,
                      bool logCurrent, const QFont& font);

// Paints the whole plot in size's logical pixels, at whatever resolution the
// painter's device has: frame, ticks and labels, axis titles, the curves (the
// way back dashed), power curves on request, and the legend.
void PaintCurvePlot(QPainter& painter, QSize size, const std::vector<TracedCurve>& curves,
                    bool showPower, const QFont& font, bool logCurrent = false);
// The same into a picture (a PNG, the clipboard), at its devicePixelRatio.
void DrawCurvePlot(QImage& image, const std::vector<TracedCurve>& curves, bool showPower,
                   const QFont& font, bool logCurrent = false);
