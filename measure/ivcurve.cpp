/*
 * Turns sweep settings into set-points and supply commands, sums the readings of each point, tells
 * when a limit ends the sweep, and writes curves as legends and CSV. SweepPoints converts the
 * settings to whole centivolts and milliamps first, so that range checks, stepping and command
 * texts work on exact integers. Its first point goes to StartCommands and each later one to
 * PointCommand; the readings gather in a PointReadings, which LimitReached and CurveRow then judge
 * and print. The functions share no state and send nothing themselves: they return texts and lists
 * for the caller to use.
 */
#include "measure/ivcurve.h"

#include "control/commands.h"
#include "measure/record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
bool SweepsVolts(const SweepSettings& s) { return s.swept == SweepQuantity::Voltage; }

int SweptUnits(const SweepSettings& s, double value)
{
    return SweepsVolts(s) ? ToCentivolts(value) : ToMilliamps(value);
}

QString Fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString SweptValueText(const SweepSettings& s, double value)
{
    return SweepsVolts(s) ? Fixed(value, 2) + QStringLiteral(" V") : Fixed(value, 3) + " A";
}

// The points from one end to the other, each set value once.
std::optional<std::vector<int>> OneWay(const SweepSettings& s, int from, int to, QString& error)
{
    // The caller has already refused equal ends, so there is a direction to go in and the result
    // holds at least two values.
    std::vector<int> values;
    const int direction = to > from ? 1 : -1;
    if (s.byCount) {
        if (s.count < 2 || s.count > MaxSweepPoints) {
            error = QStringLiteral("The number of points must lie between 2 and 1000.");
            return std::nullopt;
        }
        for (int k = 0; k < s.count; ++k) {
            // Each value is computed from the start, so rounding errors do not add up and the last
            // k gives exactly `to`. From 0 to 2 units with 5 points the rounded values are 0, 1,
            // 1, 2, 2, which leaves 0, 1, 2. A count of at least 2 keeps the divisor above zero.
            const int v = from + int(std::lround(double(to - from) * k / (s.count - 1)));
            if (values.empty() || values.back() != v) // the resolution merges close points
                values.push_back(v);
        }
        return values;
    }
    const int step = SweptUnits(s, s.step);
    // Tested after rounding: a step of 0.004 V becomes 0 units, which would divide by zero below
    // and never advance the loop.
    if (step < 1) {
        error = SweepsVolts(s) ? QStringLiteral("The step must be at least 0.01 V.")
                               : QStringLiteral("The step must be at least 0.001 A.");
        return std::nullopt;
    }
    if (std::abs(to - from) / step + 1 > MaxSweepPoints) {
        error = QStringLiteral("That step gives more than 1000 points; choose a larger one.");
        return std::nullopt;
    }
    // Stops short of `to`, so the end added below is never doubled: 0 to 100 in steps of 30 gives
    // 0, 30, 60, 90, 100.
    for (int v = from; direction * (to - v) > 0; v += direction * step)
        values.push_back(v);
    values.push_back(to); // the end is always measured, even off the step's grid
    return values;
}
} // namespace

// Rounded, not cut: 0.29 * 100.0 comes out just below 29 and would be cut to 28.
int ToCentivolts(double volts) { return int(std::lround(volts * 100.0)); }
int ToMilliamps(double amps) { return int(std::lround(amps * 1000.0)); }

std::string VoltsText(int centivolts)
{
    // Two integers around a literal point, so the locale cannot change the separator: 1234 gives
    // "12.34". Negative values would put a sign in both halves; SweepPoints lets none through.
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d", centivolts / 100, centivolts % 100);
    return text;
}

std::string AmpsText(int milliamps)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%03d", milliamps / 1000, milliamps % 1000);
    return text;
}

PointList SweepPoints(const SweepSettings& s)
{
    PointList list;
    const int max = SweepsVolts(s) ? MaxCentivolts : MaxMilliamps;
    const int heldMax = SweepsVolts(s) ? MaxMilliamps : MaxCentivolts;
    const int from = SweptUnits(s, s.from), to = SweptUnits(s, s.to);
    int held = SweepsVolts(s) ? ToMilliamps(s.held) : ToCentivolts(s.held);
    if (HoldsCompliance(s) && *s.stopAmps >= 0.0)
        held = std::min(held, ToMilliamps(*s.stopAmps)); // the device never carries more
    // Checked after the stop current has lowered the held one, so a held current above the maximum
    // passes if the stop current brings it into range.
    if (from < 0 || from > max || to < 0 || to > max || held < 0 || held > heldMax) {
        list.error = QStringLiteral("A value lies outside what the supply can be set to.");
        return list;
    }
    if (from == to) {
        list.error = QStringLiteral("From and To must differ.");
        return list;
    }
    const std::optional<std::vector<int>> values = OneWay(s, from, to, list.error);
    if (!values)
        return list;
    auto add = [&](int v, bool returning) {
        list.points.push_back(SweepsVolts(s) ? SweepPoint{v, held, returning}
                                             : SweepPoint{held, v, returning});
    };
    for (int v : *values)
        add(v, false);
    // Values 0, 50, 100 become 0, 50, 100, 50, 0, the last two marked as returning.
    if (s.bothDirections) // back again; the turning point is not measured twice
        for (auto it = values->rbegin() + 1; it != values->rend(); ++it)
            add(*it, true);
    return list;
}

std::string PointCommand(const SweepSettings& s, const SweepPoint& p)
{
    // Sends the swept quantity alone; the held one stays as StartCommands set it.
    return SweepsVolts(s) ? "VSET1:" + VoltsText(p.centivolts) : "ISET1:" + AmpsText(p.milliamps);
}

std::vector<std::string> StartCommands(const SweepSettings& s, const SweepPoint& first,
                                       const SupplyHeld& before)
{
    const std::string volts = "VSET1:" + VoltsText(first.centivolts);
    const std::string amps = "ISET1:" + AmpsText(first.milliamps);
    // With the output off nothing reaches the device yet, and where either
    // order is as safe: the held quantity first. Otherwise what lowers goes first.
    const LowersFirst lower =
        before.outputOn ? WhatLowersFirst(before.centivolts, before.milliamps, first.centivolts,
                                          first.milliamps)
                        : LowersFirst::Either;
    // In the Either case a voltage sweep sends ISET1 before VSET1, and a current sweep the
    // reverse. OUT1 comes last in both orders, so an output that was off comes on with both
    // set-points in place.
    const bool voltsFirst =
        lower == LowersFirst::Either ? !SweepsVolts(s) : lower == LowersFirst::Voltage;
    return voltsFirst ? std::vector<std::string>{volts, amps, "OUT1"}
                      : std::vector<std::string>{amps, volts, "OUT1"};
}

void PointReadings::AddVolts(double value)
{
    voltSum += value;
    ++volts;
}

void PointReadings::AddAmps(double value)
{
    // The first reading replaces the initial 0.0, which would otherwise stay as the minimum. The
    // count must therefore rise only after both comparisons.
    minAmps = amps ? std::min(minAmps, value) : value;
    maxAmps = amps ? std::max(maxAmps, value) : value;
    ampSum += value;
    ++amps;
}

// In a current sweep the stop current caps nothing beforehand; LimitReached alone applies it,
// after a point is measured.
bool HoldsCompliance(const SweepSettings& s) { return SweepsVolts(s) && s.stopAmps.has_value(); }

std::optional<QString> LimitReached(const SweepSettings& s, const PointReadings& p)
{
    // Held as the current limit, the stop current is reached, not passed.
    if (s.stopAmps && ToMilliamps(p.MeanAmps()) >= ToMilliamps(*s.stopAmps))
        return QStringLiteral("Stopped at %1 A, the current limit you set.")
            .arg(Fixed(p.MeanAmps(), 3));
    if (s.stopWatts && p.Watts() > *s.stopWatts)
        return QStringLiteral("Stopped at %1 W, the power limit you set.").arg(Fixed(p.Watts(), 3));
    return std::nullopt;
}

QString CurveLegend(const TracedCurve& c)
{
    const SweepSettings& s = c.settings;
    // The current limit the supply held: the stop current where it is smaller.
    const double heldAmps = HoldsCompliance(s) ? std::min(s.held, *s.stopAmps) : s.held;
    const QString held = SweepsVolts(s) ? Fixed(heldAmps, 3) + QStringLiteral(" A")
                                        : Fixed(s.held, 2) + QStringLiteral(" V");
    return QStringLiteral("%1 %2 to %3, %4 held%5, %6")
        .arg(SweepsVolts(s) ? QStringLiteral("V") : QStringLiteral("I"), SweptValueText(s, s.from),
             SweptValueText(s, s.to), held,
             s.bothDirections ? QStringLiteral(", both ways") : QString(),
             c.started.toString(QStringLiteral("HH:mm:ss")));
}

std::vector<QString> CurveRow(const PointReadings& p)
{
    return {Fixed(p.point.centivolts / 100.0, 2),
            Fixed(p.point.milliamps / 1000.0, 3),
            Fixed(p.MeanVolts(), 3),
            Fixed(p.MeanAmps(), 4),
            Fixed(p.Watts(), 4),
            QString::number(p.amps),
            Fixed(p.minAmps, 3),
            Fixed(p.maxAmps, 3),
            p.point.returning ? QStringLiteral("down") : QStringLiteral("up")};
}

namespace {
std::string CsvRow(const std::vector<QString>& cells)
{
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i)
            row += ',';
        row += cells[i].toStdString();
    }
    return row + "\r\n";
}
} // namespace

std::string CurveCsv(const TracedCurve& curve)
{
    std::string csv = CurveCsvHeader;
    for (const PointReadings& p : curve.points)
        csv += CsvRow(CurveRow(p));
    return csv;
}

std::string AllCurvesCsv(const std::vector<TracedCurve>& curves)
{
    std::string csv = std::string("curve,legend,") + CurveCsvHeader;
    for (const TracedCurve& c : curves) {
        const std::string lead = std::to_string(c.number) + "," +
                                 CsvField(CurveLegend(c).toLatin1().toStdString()) + ",";
        for (const PointReadings& p : c.points)
            csv += lead + CsvRow(CurveRow(p));
    }
    return csv;
}

std::optional<QString> CurveToGo(const std::vector<TracedCurve>& curves)
{
    if (int(curves.size()) < MaxCurves)
        return std::nullopt;
    return QStringLiteral("Curve %1 (%2) makes room for the new one.")
        .arg(curves[0].number)
        .arg(CurveLegend(curves[0]));
}
