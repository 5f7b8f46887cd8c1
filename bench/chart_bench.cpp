// The chart redraw that runs on every current reading, five times a second
// (QT_SCALE_FACTOR=2: at a high-resolution screen's scale).
#include "ui/Korad.h"

#include <benchmark/benchmark.h>
#include <cmath>

static void BM_ShowHist(benchmark::State& state)
{
    TForm1 form(std::string("/nonexistent/"));
    form.Session().Timer3.setEnabled(false);
    form.Session().setVoltageValue = 12.34;
    form.Session().setCurrentValue = 1.234;
    int tick = 0;
    for (auto _ : state) {
        // A full ring of changing readings, one new record per redraw.
        state.PauseTiming();
        for (int i = 0; i < HistorySize; ++i) {
            form.Session().history[std::size_t(i)].voltage = 12.34 + std::sin((i + tick) * 0.1) * 3;
            form.Session().history[std::size_t(i)].current = 1.234 + std::cos((i + tick) * 0.07) * 0.5;
        }
        form.Session().historyIndex = tick % HistorySize;
        ++tick;
        state.ResumeTiming();
        form.ShowHist();
    }
    // The picture's device width: 500 on an ordinary screen, 1000 at QT_SCALE_FACTOR=2.
    state.counters["device_width"] = form.Image1->Picture.width();
}
BENCHMARK(BM_ShowHist)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
