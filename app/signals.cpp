#include "app/signals.h"

#include "app/errorreport.h"
#include "app/timer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int wakeFds[2] = {-1, -1};
QPointer<QWidget> mainWindow;
bool endedEarly = false;

extern "C" void OnEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1); // a full pipe already wakes
    errno = saved;
}
} // namespace

void CatchEndSignals()
{
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void WatchEndSignals()
{
    static QSocketNotifier* notifier = nullptr;
    CatchEndSignals();
    if (notifier || wakeFds[0] < 0 || !QCoreApplication::instance())
        return;
    notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {}
        bool closed = true;
        if (mainWindow) {
            ReportErrorsOnStderr();
            // "OUT0", then the settings. A save that fails keeps the window
            // open for a user at the screen; on a signal the program ends all
            // the same, its reason on stderr and a status that says it failed.
            closed = mainWindow->close();
            if (!closed) // the window stays, but no tick may follow the closing "OUT0"
                for (TTimer* timer : mainWindow->findChildren<TTimer*>())
                    timer->setEnabled(false);
        } else {
            endedEarly = true;
        }
        // The program ends even from inside a dialog's or a box's own loop.
        QCoreApplication::exit(closed ? 0 : 1);
    });
}

void CloseOnSignals(QWidget* window)
{
    WatchEndSignals();
    mainWindow = window;
}

bool EndedBySignal() { return endedEarly; }

void IgnoreBrokenPipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}
