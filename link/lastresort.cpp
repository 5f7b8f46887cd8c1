#include "link/lastresort.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<int> lineFd{-1};
// count * 4 + phase: the session's closing "OUT0"s so far, and who
// holds the line for one now.
constexpr unsigned Idle = 0, MainSending = 1, Watchdog = 2;
std::atomic<unsigned> closing{0};
// Held by a write of the port under way; the last resort takes it to freeze the line.
std::timed_mutex writing;
std::atomic<bool> frozen{false};

// From now on nothing but the last "OUT0" goes out. A write that holds the
// line for longer than its time-out (a stuck adapter) is not waited for.
void FreezeLine()
{
    const bool held = writing.try_lock_for(std::chrono::milliseconds(1500));
    frozen = true;
    if (held)
        writing.unlock();
}
} // namespace

LineWriteGuard::LineWriteGuard()
{
    writing.lock();
    mayWrite_ = !frozen;
}

LineWriteGuard::~LineWriteGuard() { writing.unlock(); }

void PublishLine(int fd) { lineFd = fd; }

bool BeginClosingOut0()
{
    unsigned now = closing;
    for (;;) {
        if ((now & 3) == Watchdog)
            return false;
        if (closing.compare_exchange_weak(now, (now & ~3u) | MainSending))
            return true;
    }
}

void EndClosingOut0()
{
    unsigned now = closing;
    while ((now & 3) != Watchdog && !closing.compare_exchange_weak(now, (now & ~3u) + 4)) {}
}

unsigned ClosingOut0Count() { return closing >> 2; }

LastResort SendLastResortOut0(unsigned sentBefore)
{
    unsigned now = closing;
    for (;;) {
        if ((now >> 2) > sentBefore)
            return LastResort::SentByMain;
        if ((now & 3) == MainSending)
            return LastResort::Busy;
        if ((now & 3) == Watchdog || closing.compare_exchange_weak(now, now | Watchdog))
            break;
    }
    const int fd = lineFd;
    if (fd < 0)
        return LastResort::NoPort;
    FreezeLine(); // the session's thread may still be polling
    // The supply tells commands apart by the quiet time before them: with
    // the line frozen, anything the session left unsent is dropped and the
    // pause comes before "OUT0", so that it arrives alone.
    ::tcflush(fd, TCIOFLUSH);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const char command[] = "OUT0";
    std::size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (done < sizeof command - 1 && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::write(fd, command + done, sizeof command - 1 - done);
        if (n > 0)
            done += std::size_t(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Until the bytes have left the driver (bounded: an adapter may be gone).
    for (int queued = 1; std::chrono::steady_clock::now() < until;) {
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LastResort::Sent;
}

void SendOut0AtExit()
{
    if (lineFd < 0 || (closing & 3) == Watchdog)
        return; // closed, or the watchdog has the line and ends the process itself
    if (SendLastResortOut0(UINT_MAX) == LastResort::Sent) {
        const char text[] = "ka3005p-panel: ended with the port still open; "
                            "\"OUT0\" went straight to the supply\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
    }
}
