// The last-resort "OUT0" of a stuck ending, on a real pseudo-terminal: the
// watchdog and the window's own closing "OUT0" never both hold the line.
// One process-wide claim, so the cases run in order in one test.
#include "link/lastresort.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
// What the other end of the terminal received within a short wait.
std::string Received(int master)
{
    std::string bytes;
    pollfd line{master, POLLIN, 0};
    while (::poll(&line, 1, 200) > 0) {
        char buffer[64];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    return bytes;
}
} // namespace

TEST(LastResort, TheWatchdogSendsOnlyWhenTheWindowHasNot)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int port = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    termios raw{};
    ::tcgetattr(port, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(port, TCSANOW, &raw);

    const unsigned before = ClosingOut0Count();

    // The window's own "OUT0" under way: the watchdog waits.
    ASSERT_TRUE(BeginClosingOut0());
    PublishLine(port);
    EXPECT_EQ(SendLastResortOut0(before), LastResort::Busy);
    // Sent: the watchdog has nothing to do.
    EndClosingOut0();
    EXPECT_EQ(ClosingOut0Count(), before + 1);
    EXPECT_EQ(SendLastResortOut0(before), LastResort::SentByMain);
    EXPECT_EQ(Received(master), "");

    // After that, a stuck window that has not sent one since the signal:
    // the watchdog sends "OUT0" alone, and the window no longer sends.
    EXPECT_EQ(SendLastResortOut0(before + 1), LastResort::Sent);
    EXPECT_EQ(Received(master), "OUT0");
    EXPECT_FALSE(BeginClosingOut0());
    PublishLine(-1);
    ::close(port);
    ::close(master);
}
