// The poll against the simulated supply: readings per second against the
// ceiling the line sets, the panel's CPU time, and its memory over a long run.
// With --record, a recording runs all along, and its rows are checked: one per
// current reading, in order, elapsed_s strictly increasing.
// Usage: poll_bench SIM_EXECUTABLE SECONDS [--record]
#include "bench/benchkit.h"
#include "ui/Korad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Rows of the recording, and whether their elapsed_s rise strictly.
std::pair<int, bool> RecordedRows(const std::string& csv)
{
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line); // the header
    int rows = 0;
    double last = -1.0;
    bool rising = true;
    while (std::getline(in, line)) {
        const std::size_t a = line.find(',');
        const double elapsed = std::stod(line.substr(a + 1));
        rising = rising && elapsed > last && line.back() == '\r';
        last = elapsed;
        ++rows;
    }
    return {rows, rising};
}
} // namespace

int main(int argc, char** argv)
{
    StartBench(argc, "usage: poll_bench SIM_EXECUTABLE SECONDS [--record]");
    QApplication app(argc, argv);
    const int seconds = std::stoi(argv[2]);
    const bool record = argc > 3 && std::string(argv[3]) == "--record";
    const BenchSupply supply = StartBenchSupply(argv[1], {"--baud", "9600"});
    const std::string& log = supply.log;
    const pid_t sim = supply.pid;
    const std::unique_ptr<TForm1> panel = ConnectedPanel(supply, true);
    TForm1& form = *panel;

    const std::string csv = supply.dir + "readings.csv";
    if (record)
        form.StartRecording(csv);
    const int currentsStart = LoggedReadings(log, true);
    const long rssStart = StatusKb("VmRSS:");
    const int readingsStart = LoggedReadings(log);
    const double cpuStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Run(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuStart;
    const int readings = LoggedReadings(log) - readingsStart;
    form.StopRecording();
    const int currents = LoggedReadings(log, true) - currentsStart;

    const double ceiling = 1000.0 / ReadingMs;
    std::printf(
        "seconds=%.1f\nreadings=%d\nreadings_per_second=%.3f\nceiling_per_second=%.3f\n"
        "ratio=%.4f\ncpu_share_percent=%.3f\nrss_start_kb=%ld\nrss_end_kb=%ld\npeak_rss_kb=%ld\n",
        elapsed, readings, readings / elapsed, ceiling, readings / elapsed / ceiling,
        100.0 * cpu / elapsed, rssStart, StatusKb("VmRSS:"), StatusKb("VmHWM:"));
    if (record) {
        const auto [rows, rising] = RecordedRows(csv);
        std::printf("current_readings=%d\nrows=%d\nrows_rising=%s\n", currents, rows,
                    rising ? "yes" : "no");
        std::remove(csv.c_str());
    }
    form.StopTicks();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::remove(log.c_str());
    std::remove((supply.dir + "initfile.txt").c_str());
    rmdir(supply.dir.c_str());
    return 0;
}
