// A sequence of 1 s steps run against the simulated supply: how late each step's
// first command reaches the line against its schedule (the last one above all),
// the poll's cadence between steps against the line's ceiling, and the panel's
// CPU share. Each step changes the voltage, so each sends one command; with
// "sparse" only every tenth step does, and the rest send nothing, so the run
// places its own status reads (every 9 s) and none may hold a step up.
// Usage: sequence_bench SIM_EXECUTABLE SECONDS [sparse]
#include "bench/benchkit.h"
#include "control/sequence.h"
#include "ui/Korad.h"
#include "ui/sequencewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {
double MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct Rx {
    double ms;
    std::string command;
};

std::vector<Rx> Received(const std::string& log)
{
    std::vector<Rx> rx;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Rx r;
        std::string kind;
        fields >> r.ms >> kind >> r.command;
        if (kind == "RX")
            rx.push_back(r);
    }
    return rx;
}

bool Reading(const std::string& c) { return c == "VOUT1?" || c == "IOUT1?"; }

// Readings a second, from consecutive readings with nothing in between.
double Cadence(const std::vector<Rx>& rx, double from, double to)
{
    double gaps = 0.0;
    int pairs = 0;
    for (std::size_t i = 1; i < rx.size(); ++i)
        if (rx[i - 1].ms >= from && rx[i].ms <= to && Reading(rx[i - 1].command) &&
            Reading(rx[i].command)) {
            gaps += rx[i].ms - rx[i - 1].ms;
            ++pairs;
        }
    return pairs ? 1000.0 * pairs / gaps : 0.0;
}
} // namespace

int main(int argc, char** argv)
{
    StartBench(argc, "usage: sequence_bench SIM_EXECUTABLE SECONDS [sparse]");
    const int every = argc > 3 && std::string(argv[3]) == "sparse" ? 10 : 1;
    QApplication app(argc, argv);
    const int steps = std::max(2, std::stoi(argv[2]));
    const BenchSupply supply = StartBenchSupply(argv[1], {"--load", "10"});
    const std::string& log = supply.log;
    const pid_t sim = supply.pid;
    const std::unique_ptr<TForm1> panel = ConnectedPanel(supply);
    TForm1& form = *panel;
    const double idleFrom = MonotonicMs();
    Run(15000); // the poll alone, on this machine as it is now: the reference
    const double idleTo = MonotonicMs();
    form.SequenceClick();
    TSequenceWindow* window = form.SequenceWindow();
    std::vector<SeqStep> plan;
    for (int k = 0; k < steps; ++k)
        plan.push_back(
            {500 + k / every % 2, 500, true, k == 0 ? 20 : 10, -1}); // the first sends three
    window->SetSteps(plan);
    window->RepeatSpin->setValue(1);
    const double cpuStart = CpuSeconds();
    const double runAt = MonotonicMs();
    window->RunButton->click();
    while (window->Sequencer().Active())
        Run(200);
    const double elapsed = (MonotonicMs() - runAt) / 1000.0;
    const double cpu = CpuSeconds() - cpuStart;
    Run(1000);

    // Each step's first command: its VSET1 (the first step's is the run's first).
    std::vector<double> starts;
    std::vector<Rx> rx = Received(log);
    for (const Rx& r : rx)
        if (r.ms >= runAt && r.command.rfind("VSET1:", 0) == 0)
            starts.push_back(r.ms - runAt);
    double worst = 0.0, last = -1.0;
    for (std::size_t k = 0; k < starts.size(); ++k)
        worst = std::max(worst, starts[k] - double(StepOffsetMs(plan, int(k) * every)));
    const int sending = (int(plan.size()) + every - 1) / every;
    if (int(starts.size()) == sending)
        last = starts.back() - double(StepOffsetMs(plan, (sending - 1) * every));
    const double perSecond = Cadence(rx, runAt, runAt + elapsed * 1000.0);
    const double idlePerSecond = Cadence(rx, idleFrom, idleTo);
    const double ceiling = 1000.0 / (100.0 + (6 + 5) * 10.0 * 1000.0 / 9600.0);
    std::printf("steps=%zu\nsteps_started=%zu\nseconds=%.1f\nlast_step_late_ms=%.1f\n"
                "worst_step_late_ms=%.1f\nreadings_per_second_between_steps=%.3f\n"
                "ceiling_per_second=%.3f\nratio=%.4f\nratio_poll_alone=%.4f\n"
                "cpu_share_percent=%.3f\n",
                plan.size(), starts.size(), elapsed, last, worst, perSecond, ceiling,
                perSecond / ceiling, idlePerSecond / ceiling, 100.0 * cpu / elapsed);
    form.Session().Timer1.setEnabled(false);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::remove(log.c_str());
    std::remove((supply.dir + "initfile.txt").c_str());
    rmdir(supply.dir.c_str());
    return 0;
}
