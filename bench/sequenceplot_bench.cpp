// The sequence window's plot: the plan of 1,000 steps and one hour of measured
// run (about 32,000 readings), redrawn whole, as the window does four times a second.
#include "measure/sequenceplot.h"

#include <benchmark/benchmark.h>
#include <cmath>

static void BM_SequencePlot(benchmark::State& state)
{
    std::vector<SeqStep> steps;
    for (int k = 0; k < 1000; ++k) // 3.6 s a step: one hour
        steps.push_back({(k * 37) % 3100, (k * 53) % 5100, k % 7 != 0, 36, -1});
    const std::int64_t pass = PassMs(steps);
    std::vector<SeqSample> volts, amps;
    for (int i = 0; i < 16000; ++i) {
        const std::int64_t at = std::int64_t(i) * pass / 16000;
        volts.push_back({at, 15.0 + 10.0 * std::sin(i * 0.01)});
        amps.push_back({at, 2.5 + 2.0 * std::cos(i * 0.013)});
    }
    QImage image(SeqPlotWidth, SeqPlotHeight, QImage::Format_RGB32);
    QFont font;
    font.setPixelSize(11);
    for (auto _ : state)
        DrawSequencePlot(image, steps, volts, amps, pass / 2, font);
}
BENCHMARK(BM_SequencePlot)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
