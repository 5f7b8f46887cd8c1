// The curve tracer against the simulated supply: the poll's cadence and the
// panel's CPU share while a sweep waits on a long settle time, and the time a
// 50-point sweep takes against what the line allows for it.
// Usage: curve_bench SIM_EXECUTABLE SECONDS
#include "bench/benchkit.h"
#include "ui/Korad.h"
#include "ui/curvewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
struct Line {
    double ms;
    std::string command;
};

// The commands the simulator received, with their times.
std::vector<Line> Received(const std::string& log)
{
    std::ifstream in(log);
    std::vector<Line> lines;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t rx = line.find(" RX ");
        if (rx != std::string::npos)
            lines.push_back({std::stod(line.substr(0, rx)), line.substr(rx + 4)});
    }
    return lines;
}

bool IsReading(const std::string& c) { return c == "VOUT1?" || c == "IOUT1?"; }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One status read (a reading's time is ReadingMs): the pause, seven characters out, one back, then
// the read waits out its 250 ms time-out for the 49 that never come.
constexpr double StatusMs = 100.0 + 250.0 + 7 * 10 * 1000.0 / 9600.0;
} // namespace

int main(int argc, char** argv)
{
    StartBench(argc, "usage: curve_bench SIM_EXECUTABLE SECONDS");
    QApplication app(argc, argv);
    const int seconds = std::min(50, std::stoi(argv[2]));
    const BenchSupply supply = StartBenchSupply(argv[1], {"--led", "2.0"});
    const std::string& log = supply.log;
    const pid_t sim = supply.pid;
    const std::unique_ptr<TForm1> panel = ConnectedPanel(supply);
    TForm1& form = *panel;
    form.CurveClick();
    TCurveWindow& window = *form.CurveWindow();

    // 0. The plain poll, for the same machine at the same time.
    const std::size_t plainStart = Received(log).size();
    QElapsedTimer plainWall;
    plainWall.start();
    Run(seconds * 1000);
    const double plainElapsed = plainWall.elapsed() / 1000.0;
    const std::vector<Line> plain = Received(log);
    const long plainReadings = std::count_if(plain.begin() + long(plainStart), plain.end(),
                                             [](const Line& l) { return IsReading(l.command); });
    std::printf("plain_readings_per_second=%.3f\nplain_ratio=%.4f\n", plainReadings / plainElapsed,
                plainReadings * ReadingMs / (plainElapsed * 1000.0));

    // 1. A sweep that waits 60 s on its first point.
    SweepSettings s;
    s.from = 0.0;
    s.to = 1.0;
    s.step = 1.0;
    s.settleSeconds = 60.0;
    window.Tracer.Start(s);
    Run(2000); // the start commands go out
    const std::size_t before = Received(log).size();
    const double cpuStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Run(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuStart;
    const std::vector<Line> settling = Received(log);
    int readings = 0, statuses = 0, others = 0;
    for (std::size_t i = before; i < settling.size(); ++i) {
        readings += IsReading(settling[i].command);
        statuses += settling[i].command == "STATUS?";
        others += !IsReading(settling[i].command) && settling[i].command != "STATUS?";
    }
    window.Tracer.Stop(QStringLiteral("bench"));
    Run(1000);
    const double busy = (readings * ReadingMs + statuses * StatusMs) / (elapsed * 1000.0);
    std::printf("settle_seconds=%.1f\nsettle_readings=%d\nsettle_status_reads=%d\n"
                "settle_other_commands=%d\nsettle_readings_per_second=%.3f\n"
                "settle_ratio=%.4f\nsettle_cpu_share_percent=%.3f\n",
                elapsed, readings, statuses, others, readings / elapsed, busy,
                100.0 * cpu / elapsed);

    // 2. Fifty points at the default settle and readings.
    s.to = 4.9;
    s.step = 0.1;
    s.settleSeconds = 0.5;
    s.readings = 3;
    const std::size_t start = Received(log).size();
    window.Tracer.Start(s);
    Run(200000, [&] { return !window.Tracer.Running(); });
    Run(1000);
    const std::vector<Line> all = Received(log);
    const std::vector<Line> sweep(all.begin() + long(start), all.end());
    // The line's own pace in this run: a command tick from its command to the
    // next tick's write, a reading tick from one reading's write to the next.
    std::vector<double> commandTicks, readingTicks;
    double first = -1, last = 0;
    int commands = 0;
    for (std::size_t i = 0; i + 2 < sweep.size(); ++i) {
        const std::string& c = sweep[i].command;
        if (c.rfind("VSET1:", 0) == 0 || c.rfind("ISET1:", 0) == 0 || c == "OUT1") {
            commandTicks.push_back(sweep[i + 2].ms - sweep[i].ms);
            ++commands;
            if (first < 0)
                first = sweep[i].ms;
        }
        if (IsReading(c) && IsReading(sweep[i + 1].command))
            readingTicks.push_back(sweep[i + 1].ms - sweep[i].ms);
        if (c == "OUT0")
            last = sweep[i].ms;
    }
    for (const Line& l : sweep)
        if (l.command == "OUT0")
            last = l.ms;
    const int points = window.Tracer.PointsDone();
    const double taken = (last - first) / 1000.0;
    const double allowed =
        (commands * Median(commandTicks) +
         points * (s.settleSeconds * 1000.0 + 2 * s.readings * Median(readingTicks))) /
        1000.0;
    std::printf("sweep_points=%d\nsweep_commands=%d\ncommand_tick_ms=%.1f\nreading_tick_ms=%.1f\n"
                "sweep_seconds=%.2f\nline_allows_seconds=%.2f\nsweep_ratio=%.4f\n",
                points, commands, Median(commandTicks), Median(readingTicks), taken, allowed,
                taken / allowed);
    form.Session().Timer1.setEnabled(false);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::remove(log.c_str());
    std::remove((supply.dir + "initfile.txt").c_str());
    rmdir(supply.dir.c_str());
    return 0;
}
