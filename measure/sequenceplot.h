// The plot of a sequence: one pass of the plan as step lines, set voltage in
// blue and set current in red, each on its own scale (volts on the left,
// amperes on the right), time below in s, min or h; the measured run of the
// present pass over it and a line at "now". Never more points than there are
// pixel columns, whatever the number of steps or readings.
#pragma once

#include "control/sequence.h"
#include "control/sequencer.h"

#include <QFont>
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int SeqPlotWidth = 680;
inline constexpr int SeqPlotHeight = 200;

// The time axis: its unit ("s", "min", "h"), milliseconds a unit, and the step
// between labelled ticks in that unit, for a pass of passMs.
struct TimeAxis {
    std::string unit;
    double unitMs;
    double tick;
};
TimeAxis ChooseTimeAxis(std::int64_t passMs);

// The smallest of 1, 2, 5 times a power of ten that is at least value.
double NiceCeiling(double value);

// One value per pixel column: the mean of the samples that fall in it; columns
// without one are NaN.
std::vector<double> ColumnMeans(const std::vector<SeqSample>& samples, std::int64_t passMs,
                                int columns);

// The plan's value at the middle of every column.
std::vector<int> PlanColumns(const std::vector<SeqStep>& steps, SeqColumn column, int columns);

// Draws everything into image: 32 bits a pixel, any size (SeqPlotWidth x
// SeqPlotHeight in the window).
// nowMs < 0: no run, no "now" line.
void DrawSequencePlot(QImage& image, const std::vector<SeqStep>& steps,
                      const std::vector<SeqSample>& volts, const std::vector<SeqSample>& amps,
                      std::int64_t nowMs, const QFont& font);
