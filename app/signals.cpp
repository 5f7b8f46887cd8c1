#include "app/signals.h"

#include "app/errorreport.h"
#include "link/lastresort.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace {
int wakeFds[2] = {-1, -1};
QPointer<QWidget> mainWindow;
std::function<void()> stopMainTicks;
bool endedEarly = false;
constexpr char EndByte = 1, StallByte = 2;

// The watchdog: armed by the first ending signal, it waits for the window's
// thread to end the panel; past Grace it sends "OUT0" itself.
constexpr int GraceSeconds = 3;
constexpr int SaveSeconds = 10; // after the window's own "OUT0": the settings save
sem_t armed;
std::atomic<bool> signalled{false};
std::atomic<unsigned> sentAtSignal{0};
static_assert(std::atomic<unsigned>::is_always_lock_free); // read in a signal handler

void Say(const char* text) // stdio's lock may be held by the stuck thread
{
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void Watch()
{
    while (::sem_wait(&armed) != 0) {}
    std::this_thread::sleep_for(std::chrono::seconds(GraceSeconds));
    for (int tries = 0;; ++tries) {
        switch (SendLastResortOut0(sentAtSignal)) {
        case LastResort::Sent:
            Say("ka3005p-panel: the window did not end within 3 s of the signal; "
                "\"OUT0\" went straight to the supply\n");
            ::_exit(1);
        case LastResort::NoPort:
            Say("ka3005p-panel: the window did not end within 3 s of the signal; "
                "no port was open\n");
            ::_exit(1);
        case LastResort::Busy: // the window's own "OUT0" is on its way
            if (tries < 5) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
            Say("ka3005p-panel: the closing \"OUT0\" did not finish within 8 s of the signal\n");
            ::_exit(1);
        case LastResort::SentByMain:
            std::this_thread::sleep_for(std::chrono::seconds(SaveSeconds));
            Say("ka3005p-panel: \"OUT0\" went out, but the panel did not end within 13 s of "
                "the signal\n");
            ::_exit(1);
        }
    }
}

extern "C" void OnSignal(int signal)
{
    const int saved = errno;
    const char byte = signal == SIGUSR1 ? StallByte : EndByte;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1); // a full pipe already wakes
    if (byte == EndByte && !signalled.exchange(true)) {
        sentAtSignal = ClosingOut0Count();
        ::sem_post(&armed);
    }
    errno = saved;
}

void StartWatchdog()
{
    ::sem_init(&armed, 0, 0);
    // The signals go to the other threads: this one only waits.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(Watch).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
} // namespace

void CatchEndSignals()
{
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    StartWatchdog();
    // Qt's X connection ends the process by exit(1) when the display goes
    // (the X server dies, or drops the panel): the output is switched off then too.
    std::atexit(SendOut0AtExit);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // For the tests only: SIGUSR1 blocks the window's thread for good, as a
    // hung X connection would.
    if (std::getenv("KA3005P_TEST_STALL_ON_USR1"))
        ::sigaction(SIGUSR1, &action, nullptr);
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
        bool stall = false;
        for (ssize_t n; (n = ::read(wakeFds[0], bytes, sizeof bytes)) > 0;)
            stall = stall || std::memchr(bytes, StallByte, std::size_t(n));
        while (stall)
            ::pause();
        bool closed = true;
        if (mainWindow) {
            ReportErrorsOnStderr();
            // "OUT0", then the settings. A save that fails keeps the window
            // open for a user at the screen; on a signal the program ends all
            // the same, its reason on stderr and a status that says it failed.
            closed = mainWindow->close();
            if (!closed) // the window stays, but no tick may follow the closing "OUT0"
                stopMainTicks();
        } else {
            endedEarly = true;
        }
        // The program ends even from inside a dialog's or a box's own loop.
        QCoreApplication::exit(closed ? 0 : 1);
    });
}

void CloseOnSignals(QWidget* window, std::function<void()> stopTicks)
{
    stopMainTicks = std::move(stopTicks);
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
