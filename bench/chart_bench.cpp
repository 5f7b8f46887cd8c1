// The chart redraw that runs on every current reading, five times a second
// (QT_SCALE_FACTOR=2: at a high-resolution screen's scale).
#include "ui/Korad.h"

#include <benchmark/benchmark.h>
#include <cmath>

static void BM_ShowHist(benchmark::State& state)
{
    TForm1 form(std::string("/nonexistent/"));
    TSupply& session = form.Session();
    session.Timer3.setEnabled(false);
    // The window draws what the session told it.
    emit session.SetPointRead(true, "12.34", DecodeSetVoltage("12.34"));
    emit session.SetPointRead(false, "1.234", DecodeSetCurrent("1.234"));
    int tick = 0;
    for (auto _ : state) {
        // A full ring of changing readings, one new record per redraw.
        state.PauseTiming();
        for (int i = 0; i < HistorySize; ++i)
            emit session.Measured(i, {12.34 + std::sin((i + tick) * 0.1) * 3,
                                      1.234 + std::cos((i + tick) * 0.07) * 0.5});
        emit session.Measured(tick % HistorySize,
                              {12.34 + std::sin((tick % HistorySize + tick) * 0.1) * 3,
                               1.234 + std::cos((tick % HistorySize + tick) * 0.07) * 0.5});
        ++tick;
        state.ResumeTiming();
        form.ShowHist();
    }
    // The picture's device width: 500 on an ordinary screen, 1000 at QT_SCALE_FACTOR=2.
    state.counters["device_width"] = form.Image1->Picture.width();
}
BENCHMARK(BM_ShowHist)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
