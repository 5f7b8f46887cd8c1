/*
 * Sets up and measures a benchmark: it starts the simulator in a scratch folder, connects a panel
 * to its link, and turns the event loop while the two talk. Readings are counted from the
 * simulator's log rather than from the panel, so a rate is the difference of two counts over the
 * time between them. StartBench comes first, then the application object, StartBenchSupply and
 * ConnectedPanel.
 */
#include "bench/benchkit.h"

#include "ui/Korad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

BenchSupply StartBenchSupply(const char* simExecutable, const std::vector<std::string>& args)
{
    char dir[] = "/tmp/ka-bench-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    BenchSupply supply{std::string(dir) + "/", std::string(dir) + "/supply",
                       std::string(dir) + "/sim.log"};
    std::vector<std::string> argv{simExecutable, "--link", supply.link, "--log", supply.log};
    argv.insert(argv.end(), args.begin(), args.end());
    supply.pid = fork();
    if (supply.pid == 0) {
        std::vector<char*> raw;
        // The pointers lead into argv, which stays unchanged until execv; the list must end with a
        // null.
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(simExecutable, raw.data());
        // Reached only when execv fails; _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    // Looks for the link every 10 ms, for about 2 s at most, and returns the supply whether or not
    // it has appeared.
    for (int i = 0; i < 200 && access(supply.link.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    return supply;
}

void StartBench(int argc, const char* usage)
{
    if (argc < 3) {
        std::fprintf(stderr, "%s\n", usage);
        std::exit(2);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::unique_ptr<TForm1> ConnectedPanel(const BenchSupply& supply, bool ownThread)
{
    auto form = std::make_unique<TForm1>(supply.dir);
    form->show();
    if (ownThread) { // the port opens on the session's thread, as in the panel
        form->RunSessionOnItsThread();
        form->ConnectTo(supply.link);
    } else {
        form->ChoosePort(supply.link);
        form->Session().readKorad();
    }
    Run(2000);
    return form;
}

void Run(int ms, const std::function<bool()>& done)
{
    // The event loop sleeps until an event or 50 ms have passed: with a time
    // limit, processEvents would not wait for events and the bench's own
    // thread would spin while the session polls on its own.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !(done && done())) {
        QEventLoop loop;
        // The last slice is cut to what is left: Run(120) waits 50, 50 and about 20 ms. At least 1
        // ms is asked for, since the limit may pass between the loop's check and this line. done
        // is tested only between slices.
        QTimer::singleShot(std::min<qint64>(50, std::max<qint64>(1, ms - clock.elapsed())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int LoggedReadings(const std::string& log, bool currentOnly)
{
    std::ifstream in(log);
    std::string line;
    int n = 0;
    // A line adds at most one; with currentOnly the VOUT1? test drops out.
    while (std::getline(in, line))
        n += (!currentOnly && line.find(" RX VOUT1?") != std::string::npos) ||
             line.find(" RX IOUT1?") != std::string::npos;
    return n;
}
