// One recorded row: formatting it and writing it to the file, as every current
// reading does while a recording runs.
#include "measure/record.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

static void BM_RecordRow(benchmark::State& state)
{
    char path[] = "/tmp/ka-record-bench-XXXXXX";
    const int fd = mkstemp(path);
    RecordRow row{QDateTime::currentDateTime(), 0, 12.34, 1.234, "12.34", "1.500", 1};
    for (auto _ : state) {
        row.time = QDateTime::currentDateTime();
        row.elapsedMs += 200;
        row.amps += 0.001;
        const std::string line = RecordLine(row);
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            state.SkipWithError("write failed");
    }
    ::close(fd);
    ::unlink(path);
}
BENCHMARK(BM_RecordRow)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
