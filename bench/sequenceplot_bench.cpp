// The sequence window's plot: the plan of 1,000 steps and one hour of measured
// run (about 32,000 readings), redrawn whole, as the window does once a second
// while a run goes on; at device pixel ratio 1 and 2 (the argument).
#include "measure/sequenceplot.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

static void BM_SequencePlot(benchmark::State& state)
{
    std::vector<SeqStep> steps;
    for (int k = 0; k < 1000; ++k) // 3.6 s a step: one hour
        steps.push_back({(k * 37) % 3100, (k * 53) % 5100, k % 7 != 0, 36, -1});
    const std::int64_t pass = PassMs(steps);
    SeqTrace run; // the first half of the hour run, the second half planned
    for (int i = 0; i < 16000; ++i) {
        const std::int64_t at = std::int64_t(i) * pass / 32000;
        run.Follow(true, false, int(at / 3600), 0, at);
        run.Heard({PanelEvent::Kind::Voltage, 15.0 + 10.0 * std::sin(i * 0.01), {}, {}}, at);
        run.Heard({PanelEvent::Kind::Current, 2.5 + 2.0 * std::cos(i * 0.013), {}, {}}, at + 50);
    }
    SeqPlotData data;
    data.steps = &steps;
    data.run = &run;
    data.nowMs = pass / 2;
    data.leftMs = pass / 2;
    const double scale = double(state.range(0));
    QImage image(int(SeqPlotWidth * scale), int(SeqPlotHeight * scale), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    QFont font;
    font.setPixelSize(11);
    for (auto _ : state) {
        QPainter painter(&image);
        DrawSequencePlot(painter, QSize(SeqPlotWidth, SeqPlotHeight), data, {}, font);
    }
}
BENCHMARK(BM_SequencePlot)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
