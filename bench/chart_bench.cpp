// The chart redraw that runs on every current reading, five times a second.
#include "ui/Korad.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>

static void BM_ShowHist(benchmark::State& state)
{
    TForm1 form(std::string("/nonexistent/"));
    form.Timer3.setEnabled(false);
    form.setVoltageValue = 12.34;
    form.setCurrentValue = 1.234;
    int tick = 0;
    for (auto _ : state) {
        // A full ring of changing readings, one new record per redraw.
        state.PauseTiming();
        for (int i = 0; i < HistorySize; ++i) {
            form.history[std::size_t(i)].voltage = 12.34 + std::sin((i + tick) * 0.1) * 3;
            form.history[std::size_t(i)].current = 1.234 + std::cos((i + tick) * 0.07) * 0.5;
        }
        form.historyIndex = tick % HistorySize;
        ++tick;
        state.ResumeTiming();
        form.ShowHist();
    }
}
BENCHMARK(BM_ShowHist)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
