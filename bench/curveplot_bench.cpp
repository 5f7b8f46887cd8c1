// The I-V plot redrawn with eight curves of 1,000 points each, power shown.
#include "measure/ivcurve.h"

#include <benchmark/benchmark.h>
#include <cmath>

// Curves, font and image are made once, outside the timed loop, so an iteration measures the
// drawing alone.
static void BM_CurvePlot(benchmark::State& state)
{
    std::vector<TracedCurve> curves(MaxCurves);
    for (int c = 0; c < MaxCurves; ++c)
        for (int i = 0; i < 1000; ++i) {
            PointReadings p{{i * 3, 1000, i >= 500}};
            p.AddVolts(i * 0.03);
            // expm1 starts each curve at exactly 0 A; at the last point the first curve reaches
            // about 0.95 A, and curve c has c + 1 times that.
            p.AddAmps((c + 1) * 0.05 * std::expm1(i * 0.003));
            curves[std::size_t(c)].points.push_back(p);
        }
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QImage image(640, 360, QImage::Format_RGB32);
    for (auto _ : state) {
        DrawCurvePlot(image, curves, true, font);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CurvePlot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
