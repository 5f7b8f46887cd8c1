// The control socket under load, against the simulated supply: the poll's
// cadence alone, with 4 pyvisa clients querying as fast as they can, and
// while a client floods set-points as fast as the panel takes them; the
// panel's CPU share meanwhile, and how long one query takes when nothing
// waits (against one poll tick).
// Usage: remote_bench SIM_EXECUTABLE SECONDS (needs /usr/bin/python3 with pyvisa)
#include "bench/benchkit.h"
#include "link/remoteserver.h"
#include "ui/Korad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <vector>

namespace {
struct Phase {
    double seconds, readingsPerSecond, cpuPercent;
};

// Polls for seconds while the clients run; their output when they end.
Phase Measure(const std::string& log, int seconds, std::vector<std::unique_ptr<QProcess>>& clients)
{
    const int start = LoggedReadings(log);
    const double cpu = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Run(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    Phase phase{elapsed, (LoggedReadings(log) - start) / elapsed,
                100.0 * (CpuSeconds() - cpu) / elapsed};
    Run(30000, [&] {
        for (const auto& c : clients)
            if (c->state() != QProcess::NotRunning)
                return false;
        return true;
    });
    return phase;
}

std::unique_ptr<QProcess> Client(quint16 port, int seconds, int spacingMs, bool plain = false,
                                 const char* mode = "busy")
{
    auto process = std::make_unique<QProcess>();
    QStringList args = {QStringLiteral(KA_SOURCE_DIR "/tests/remote_client.py"),
                        QString::fromLatin1(mode), QString::number(port), QString::number(seconds)};
    if (spacingMs > 0 || plain)
        args << QString::number(spacingMs);
    if (plain)
        args << QStringLiteral("plain");
    process->start(QStringLiteral("/usr/bin/python3"), args);
    return process;
}

// "KEY value" of a client's output.
double Value(QProcess& client, const char* key)
{
    for (const QByteArray& line : client.readAllStandardOutput().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key)) + 1).toDouble();
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    StartBench(argc, "usage: remote_bench SIM_EXECUTABLE SECONDS");
    QApplication app(argc, argv);
    const int seconds = std::stoi(argv[2]);
    const BenchSupply supply = StartBenchSupply(argv[1], {"--baud", "9600"});
    const std::unique_ptr<TForm1> form = ConnectedPanel(supply);
    if (form->StartRemote(0)) {
        std::fprintf(stderr, "remote_bench: cannot listen\n");
        return 1;
    }
    const quint16 port = form->Remote()->Port();

    std::vector<std::unique_ptr<QProcess>> none;
    const Phase alone = Measure(supply.log, seconds, none);

    std::vector<std::unique_ptr<QProcess>> busy;
    for (int i = 0; i < 4; ++i)
        busy.push_back(Client(port, seconds + 2, 0));
    Run(1500); // pyvisa starts up
    const Phase loaded = Measure(supply.log, seconds, busy);
    double queries = 0;
    for (const auto& c : busy)
        queries += std::max(0.0, Value(*c, "QUERIES"));

    // Set-points written without waiting: the poll measures between any two.
    std::vector<std::unique_ptr<QProcess>> flood;
    flood.push_back(Client(port, seconds, 0, false, "writer"));
    const Phase flooded = Measure(supply.log, seconds, flood);
    const double written = Value(*flood[0], "LINES");

    // One query at a time, out of step with the poll: through pyvisa, and
    // through a plain socket (the panel's own share).
    std::vector<std::unique_ptr<QProcess>> one;
    one.push_back(Client(port, seconds, 37));
    Measure(supply.log, seconds, one);
    const double latency = Value(*one[0], "MEDIAN_MS");
    std::vector<std::unique_ptr<QProcess>> plain;
    plain.push_back(Client(port, seconds, 37, true));
    Measure(supply.log, seconds, plain);
    const double plainLatency = Value(*plain[0], "MEDIAN_MS");

    const double ceiling = 1000.0 / ReadingMs;
    std::printf("ceiling_per_second=%.3f\nalone_per_second=%.3f\nalone_ratio=%.4f\n"
                "busy_per_second=%.3f\nbusy_ratio=%.4f\nbusy_to_alone=%.4f\n"
                "busy_queries_per_second=%.1f\nalone_cpu_percent=%.3f\nbusy_cpu_percent=%.3f\n"
                "query_median_ms=%.1f\nplain_query_median_ms=%.1f\ntick_ms=%.1f\n"
                "flood_per_second=%.3f\nflood_ratio=%.4f\nflood_lines_written=%.0f\n",
                ceiling, alone.readingsPerSecond, alone.readingsPerSecond / ceiling,
                loaded.readingsPerSecond, loaded.readingsPerSecond / ceiling,
                loaded.readingsPerSecond / alone.readingsPerSecond, queries / loaded.seconds,
                alone.cpuPercent, loaded.cpuPercent, latency, plainLatency, ReadingMs,
                flooded.readingsPerSecond, flooded.readingsPerSecond / ceiling, written);
    form->Session().Timer1.setEnabled(false);
    kill(supply.pid, SIGTERM);
    waitpid(supply.pid, nullptr, 0);
    return 0;
}
