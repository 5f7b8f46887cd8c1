// The metrics server against the simulated supply: the poll's cadence with
// the server on (its periodic status reads), with a scraper at 10 Hz, and
// with 4 busy remote-control clients beside it; what the status reads cost;
// and the panel's memory and descriptors while 1,100 connections besiege
// the port.
// Usage: metrics_bench SIM_EXECUTABLE SECONDS (needs /usr/bin/python3)
#include "bench/benchkit.h"
#include "server/remoteserver.h"
#include "server/metricsserver.h"
#include "ui/Korad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {
// The key includes its colon, as in "VmRSS:", so that the number follows directly; stol skips the
// blanks before it and stops at the unit. Gives -1 when no line starts with the key.
long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Counts the entries of the process's own descriptor folder, which include the one opendir itself
// holds open while listing.
int Descriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n - 3; // ".", ".." and the listing's own
}

// Counts lines that end in the 11 characters of " RX STATUS?". The size is tested first because
// size() - 11 would wrap round on a shorter line.
int LoggedStatusReads(const std::string& log)
{
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.size() > 11 && line.compare(line.size() - 11, 11, " RX STATUS?") == 0;
    return n;
}

// Returns without waiting for Python to start. The caller owns the process and has to keep the
// event loop running, through Run, to see its state change and its output arrive.
std::unique_ptr<QProcess> Client(const QStringList& args)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral(KA_SOURCE_DIR "/tests/metrics_client.py")} + args);
    return process;
}

constexpr int Startup = 6000; // ms a client is given to start

struct Phase {
    double seconds, readingsPerSecond, statusReads;
};

// Takes both counts before and after running the event loop, and divides the readings by the time
// that really passed, as Run may overshoot a little. statusReads stays a plain count, not a rate.
Phase Measure(const std::string& log, int seconds)
{
    const int readings = LoggedReadings(log), status = LoggedStatusReads(log);
    QElapsedTimer wall;
    wall.start();
    Run(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    return {elapsed, (LoggedReadings(log) - readings) / elapsed,
            double(LoggedStatusReads(log) - status)};
}
} // namespace

int main(int argc, char** argv)
{
    StartBench(argc, "usage: metrics_bench SIM_EXECUTABLE SECONDS");
    QApplication app(argc, argv);
    const int seconds = std::stoi(argv[2]);
    const BenchSupply supply = StartBenchSupply(argv[1], {"--baud", "9600"});
    const std::unique_ptr<TForm1> form = ConnectedPanel(supply);
    // ReadingMs is about 111.46, so the ceiling is about 8.97 readings per second; the ratios
    // printed below are shares of it.
    const double ceiling = 1000.0 / ReadingMs;

    // The baseline, measured before the metrics server starts, so that the later phases can be
    // compared with it.
    const Phase alone = Measure(supply.log, seconds);
    // A result that tests true means failure here, as it does for StartRemote below. Port 0 is
    // asked for, so the port in use is read back from the server.
    if (form->StartMetrics(0)) {
        std::fprintf(stderr, "metrics_bench: cannot listen\n");
        return 1;
    }
    const QString port = QString::number(form->Metrics()->Port());
    const Phase served = Measure(supply.log, seconds);
    // The clients live a little longer than the phase that is measured, which
    // starts once they run: their start (Python loading its modules on the
    // same two cores) is not what is measured.
    const QString lifetime = QString::number(seconds + Startup / 1000);
    auto scraper = Client({QStringLiteral("scrape"), port, lifetime, QStringLiteral("10")});
    // Of the 6 s a client lives beyond the phase, 3 are spent here on its start; about 3 remain,
    // so it is still scraping when the measurement ends.
    Run(Startup / 2);
    const Phase scraped = Measure(supply.log, seconds);
    // Waits for the scraper to end, so that its output is complete and it does not run on into the
    // next phase.
    Run(10000, [&] { return scraper->state() == QProcess::NotRunning; });
    const QByteArray scrapes = scraper->readAllStandardOutput();

    // The same, with 4 remote-control clients asking VOUT1? as fast as
    // answers come, as the lab's scripts do beside Prometheus.
    std::vector<std::unique_ptr<QProcess>> busy;
    if (!form->StartRemote(0)) {
        for (int i = 0; i < 4; ++i) {
            busy.push_back(std::make_unique<QProcess>());
            busy.back()->start(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral(KA_SOURCE_DIR "/tests/remote_client.py"),
                                QStringLiteral("busy"), QString::number(form->Remote()->Port()),
                                lifetime});
        }
    }
    scraper = Client({QStringLiteral("scrape"), port, lifetime, QStringLiteral("10")});
    // Goes on as soon as the clients started above are all connected, or after 6 s. Remote() is
    // tested first because the server may not have started.
    Run(Startup, [&] { return form->Remote() && form->Remote()->Clients() == int(busy.size()); });
    const Phase crowded = Measure(supply.log, seconds);
    // The phase is over only when the busy clients and the scraper have all ended; the first one
    // still running keeps the wait going, for up to 30 s.
    Run(30000, [&] {
        for (const auto& c : busy)
            if (c->state() != QProcess::NotRunning)
                return false;
        return scraper->state() == QProcess::NotRunning;
    });
    const QByteArray crowdScrapes = scraper->readAllStandardOutput();
    // The remote server goes before the siege's starting values are taken, so that they and the
    // siege itself concern the metrics server alone.
    form->StopRemote();

    const long rssBefore = StatusKb("VmRSS:");
    const int fdsBefore = Descriptors();
    auto siege = Client({QStringLiteral("siege"), port, QStringLiteral("1100")});
    // The client's first full line of output is the signal to start measuring; without one,
    // measuring starts after 30 s.
    Run(30000, [&] { return siege->canReadLine(); });
    int fdsMost = 0;
    const int readings = LoggedReadings(supply.log);
    QElapsedTimer wall;
    wall.start();
    // Descriptors are sampled every 500 ms, so fdsMost is the highest sample, and a shorter peak
    // between two samples can be missed.
    while (wall.elapsed() < seconds * 1000) {
        Run(500);
        fdsMost = std::max(fdsMost, Descriptors());
    }
    const double sieged = (LoggedReadings(supply.log) - readings) / (wall.elapsed() / 1000.0);
    // Read while the siege client still has its input open, before it is told to finish.
    const long rssSieged = StatusKb("VmRSS:");
    // Closing the channel gives the client end of file on its standard input; it then has 10 s to
    // exit.
    siege->closeWriteChannel();
    Run(10000, [&] { return siege->state() == QProcess::NotRunning; });

    std::printf("ceiling_per_second=%.3f\n", ceiling);
    std::printf("alone_per_second=%.3f\nalone_ratio=%.4f\n", alone.readingsPerSecond,
                alone.readingsPerSecond / ceiling);
    std::printf("served_per_second=%.3f\nserved_ratio=%.4f\nserved_status_reads=%.0f\n"
                "served_status_reads_per_minute=%.2f\n",
                served.readingsPerSecond, served.readingsPerSecond / ceiling, served.statusReads,
                60.0 * served.statusReads / served.seconds);
    std::printf("scraped_per_second=%.3f\nscraped_ratio=%.4f\n", scraped.readingsPerSecond,
                scraped.readingsPerSecond / ceiling);
    std::printf("scrapes=%s\n", scrapes.simplified().replace("SCRAPES ", "").constData());
    std::printf("crowded_per_second=%.3f\ncrowded_ratio=%.4f\ncrowded_status_reads=%.0f\n",
                crowded.readingsPerSecond, crowded.readingsPerSecond / ceiling,
                crowded.statusReads);
    std::printf("crowded_scrapes=%s\n",
                crowdScrapes.simplified().replace("SCRAPES ", "").constData());
    std::printf("siege_per_second=%.3f\nsiege_ratio=%.4f\n", sieged, sieged / ceiling);
    std::printf("siege_descriptors_before=%d\nsiege_descriptors_most=%d\n", fdsBefore, fdsMost);
    // VmHWM is the peak resident size over the whole life of the process, so it covers the earlier
    // phases as well as the siege.
    std::printf("siege_rss_before_kb=%ld\nsiege_rss_kb=%ld\npeak_rss_kb=%ld\n", rssBefore,
                rssSieged, StatusKb("VmHWM:"));

    // The poll stops before the simulator does, so that no tick is sent to a port whose other end
    // has gone.
    form->Session().Timer1.setEnabled(false);
    kill(supply.pid, SIGTERM);
    // Waits until the simulator has really ended, so it can no longer write to the log that is
    // removed next.
    waitpid(supply.pid, nullptr, 0);
    std::remove(supply.log.c_str());
    std::remove((supply.dir + "initfile.txt").c_str());
    // rmdir removes only an empty folder, hence the files go first.
    rmdir(supply.dir.c_str());
    return 0;
}
