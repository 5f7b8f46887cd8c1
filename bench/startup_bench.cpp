// Start-up to the shown window: from the exec of a fresh process to the first
// paint of the main window, built the way main() builds it (window, then the
// port dialog). Runs the start five times and prints the median in ms.
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {
double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct FirstPaint : QObject {
    double start = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            std::printf("%.1f\n", NowMs() - start);
            std::fflush(stdout);
            _exit(0); // the figure is taken; the teardown is not part of it
        }
        return false;
    }
};

int Child(int argc, char** argv, double start)
{
    QApplication app(argc, argv);
    char dir[] = "/tmp/ka-startup-XXXXXX";
    TForm1 form1(std::string(mkdtemp(dir)) + "/");
    TComSetup comSetup(&form1.Session().ComPort1);
    form1.ComSetup = &comSetup;
    FirstPaint watcher;
    watcher.start = start;
    form1.installEventFilter(&watcher);
    form1.RunSessionOnItsThread(); // as the panel starts
    form1.show();
    return QApplication::exec();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child")
        return Child(argc, argv, std::atof(argv[2]));
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        int out[2];
        if (pipe(out) != 0)
            return 1;
        char start[32];
        std::snprintf(start, sizeof start, "%.3f", NowMs());
        if (fork() == 0) {
            dup2(out[1], 1);
            execl("/proc/self/exe", argv[0], "--child", start, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buf[64] = {};
        const ssize_t got = read(out[0], buf, sizeof buf - 1);
        close(out[0]);
        wait(nullptr);
        if (got > 0)
            runs.push_back(std::atof(buf));
    }
    if (runs.empty())
        return 1;
    std::sort(runs.begin(), runs.end());
    std::printf("startup_ms=%.1f\n", runs[runs.size() / 2]);
    return 0;
}
