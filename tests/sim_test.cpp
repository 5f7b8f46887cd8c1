// The simulated supply: its model, and the program on its pseudo-terminal.
#include "sim/supply.h"
#include "tests/helpers.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

TEST(SimSplit, ByTheCommandSetAndTheQuietTime)
{
    struct Case {
        std::string input;
        bool quiet;
        std::size_t length;
        bool known;
    };
    const Case cases[] = {
        {"VSET1:12.34ISET1:1.000", false, 11, true},
        {"STATUS?VOUT1?", false, 7, true},
        {"VSET1:5", false, 0, false}, // the value may go on
        {"VSET1:5", true, 7, true},   // ... unless the line went quiet
        {"VSET1:5OUT1", false, 7, true},
        {"STAT", false, 0, false},
        {"STAT", true, 4, false},
        {"\r\nOUT1", false, 2, false}, // a terminator is not part of the command language
        {"hello", false, 5, false},
        {"", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.input));
        const Token t = SplitCommand(c.input, c.quiet);
        EXPECT_EQ(t.length, c.length);
        EXPECT_EQ(t.known, c.known);
    }
}

TEST(SimModel, ConstantVoltageConstantCurrentAndTrips)
{
    SimOptions options; // 10 ohm
    std::mt19937 random;
    SupplyState s;
    Execute(s, "VSET1:12.00", options, random);
    Execute(s, "ISET1:2.000", options, random);
    EXPECT_EQ(Execute(s, "VOUT1?", options, random), "00.00"); // output off
    Execute(s, "OUT1", options, random);
    EXPECT_EQ(Execute(s, "VOUT1?", options, random), "12.00");
    EXPECT_EQ(Execute(s, "IOUT1?", options, random), "1.200");
    EXPECT_EQ(Execute(s, "STATUS?", options, random), "\x41"); // on, constant voltage
    Execute(s, "ISET1:0.500", options, random);                // the limit takes over
    EXPECT_EQ(Execute(s, "IOUT1?", options, random), "0.500");
    EXPECT_EQ(Execute(s, "VOUT1?", options, random), "05.00");
    EXPECT_EQ(Execute(s, "STATUS?", options, random), "\x40"); // constant current
    Execute(s, "OCP1", options, random);                       // trips at once
    EXPECT_EQ(Execute(s, "STATUS?", options, random), "\x21");
    Execute(s, "OCP0", options, random);
    Execute(s, "OVP1", options, random);
    Execute(s, "OUT1", options, random);
    Execute(s, "VSET1:31.00", options, random); // above the OVP threshold
    EXPECT_FALSE(s.output);
    EXPECT_EQ(Execute(s, "VSET1?", options, random), "31.00");
    Execute(s, "VSET1:99.00", options, random);
    Execute(s, "ISET1:9.000", options, random);
    EXPECT_EQ(Execute(s, "VSET1?", options, random), "31.00"); // clamped to the range
    EXPECT_EQ(Execute(s, "ISET1?", options, random), "5.100");
    options.openCircuit = true;
    SupplyState open{5.0, 1.0, true, false, false};
    EXPECT_EQ(Execute(open, "IOUT1?", options, random), "0.000");
}

namespace {
struct Sim : testing::Test {
    int fd = -1;
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
    }
};
} // namespace

TEST_F(Sim, AnswersInTheirLayouts)
{
    SimProcess sim;
    fd = OpenLine(sim.Link(), B9600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "*IDN?", 200), "KORADKA3005PV2.0");
    Ask(fd, "VSET1:07.05", 120);
    Ask(fd, "ISET1:1.234", 120);
    EXPECT_EQ(Ask(fd, "VSET1?"), "07.05");
    EXPECT_EQ(Ask(fd, "ISET1?"), "1.234");
    EXPECT_EQ(Ask(fd, "VOUT1?"), "00.00");
    EXPECT_EQ(Ask(fd, "IOUT1?"), "0.000");
    EXPECT_EQ(Ask(fd, "STATUS?"), "\x01");
    // Back to back in one write: split by the command set alone.
    EXPECT_EQ(Ask(fd, "OUT1VSET1:10.00VOUT1?"), "10.00");
    EXPECT_EQ(Ask(fd, "IOUT1?"), "1.000");
    EXPECT_EQ(Ask(fd, "junk\r\n", 100), ""); // ignored, and logged
    sim.Stop();
    const auto rx = sim.LogLines("RX");
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "OUT1"), 1);
    EXPECT_EQ(sim.LogLines("IGNORED"), std::vector<std::string>{"junk\\x0D\\x0A"});
}

TEST_F(Sim, AnswerTakesItsTimeOnTheWire)
{
    SimProcess sim({"--baud", "9600"});
    fd = OpenLine(sim.Link(), B9600);
    Ask(fd, "*IDN?", 100);
    sim.Stop();
    const auto lines = sim.LogLines();
    ASSERT_GE(lines.size(), 2u);
    const double rx = std::stod(lines[0]), tx = std::stod(lines[1]);
    EXPECT_GE(tx - rx,
              (5 + 16) * 10 * 1000.0 / 9600 - 0.5); // command and answer, 10 bits a character
}

TEST_F(Sim, OtherLineRateGarbles)
{
    SimProcess sim;
    fd = OpenLine(sim.Link(), B19200);
    const std::string reply = Ask(fd, "*IDN?", 200);
    EXPECT_EQ(reply.size(), 16u);
    EXPECT_NE(reply.substr(0, 5), "KORAD");
}

TEST_F(Sim, FaultsOnRequest)
{
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    };
    const Case cases[] = {{{"--silent"}, ""},
                          {{"--short", "3"}, "KOR"},
                          {{"--identity", "TENMA 72-2540"}, "TENMA 72-2540"},
                          {{"--delay", "400"}, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimProcess sim(c.args);
        fd = OpenLine(sim.Link(), B9600);
        EXPECT_EQ(Ask(fd, "*IDN?", 300), c.reply);
        close(fd);
        fd = -1;
    }
    SimProcess late({"--delay", "400"});
    fd = OpenLine(late.Link(), B9600);
    EXPECT_EQ(Ask(fd, "VSET1?", 600), "00.00"); // it does come, past the panel's time-out
    close(fd);

    SimProcess garbage({"--garbage"});
    fd = OpenLine(garbage.Link(), B9600);
    const std::string noise = Ask(fd, "*IDN?", 300) + Ask(fd, "*IDN?", 300);
    EXPECT_EQ(noise.size(), 32u);
    EXPECT_NE(noise.substr(0, 16), "KORADKA3005PV2.0");
}

TEST_F(Sim, VanishesLikeAnUnpluggedAdapter)
{
    SimProcess sim({"--vanish-after", "0.3"});
    fd = OpenLine(sim.Link(), B9600);
    EXPECT_EQ(Ask(fd, "*IDN?", 150), "KORADKA3005PV2.0");
    WaitUntil([&] { return access(sim.Link().c_str(), F_OK) != 0; });
    EXPECT_NE(access(sim.Link().c_str(), F_OK), 0); // the link is gone
    char c;
    EXPECT_LE(read(fd, &c, 1), 0); // and the line is dead
}

// A test ends the simulator right after the panel's last write: what was on
// the line by then is in the log, though no answer goes out any more.
TEST_F(Sim, LogsWhatWasOnTheLineWhenEnded)
{
    SimProcess sim;
    fd = OpenLine(sim.Link(), B9600);
    sim.Signal(SIGSTOP); // the bytes wait on the line, unread
    const std::string last = "VSET1:01.00OUT0";
    ASSERT_EQ(write(fd, last.data(), last.size()), ssize_t(last.size()));
    tcdrain(fd);
    sim.Signal(SIGTERM); // pending until it runs again
    sim.Signal(SIGCONT);
    sim.Stop();
    EXPECT_EQ(sim.ExitCode(), 0);
    const std::vector<std::string> rx = sim.LogLines("RX");
    ASSERT_GE(rx.size(), 2u);
    EXPECT_EQ(rx[rx.size() - 2], "VSET1:01.00");
    EXPECT_EQ(rx.back(), "OUT0");
}

TEST_F(Sim, LinkAppearsAndGoesAway)
{
    TempDir dir;
    const std::string link = dir.File("virtual-serial/ka3005p-sim");
    {
        SimProcess sim({}, link);
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(dir.File("virtual-serial").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u); // the folder is private
        sim.Stop();
        EXPECT_EQ(sim.ExitCode(), 0);
    }
    EXPECT_NE(access(link.c_str(), F_OK), 0);
}

// A panel holds its port with an exclusive lock (as QSerialPort does). Killed,
// it never lifts it; the simulator lifts it once the holder is gone, and only
// then: the next panel can open the port (a user other than root would get
// EBUSY until then).
TEST_F(Sim, ServesANewPanelAfterTheOldOneWasKilled)
{
    SimProcess sim;
    auto locked = [&] {
        // Refused while locked, unless we are root: then the lock is asked for.
        const int probe = open(sim.Link().c_str(), O_RDWR | O_NOCTTY);
        if (probe < 0)
            return errno == EBUSY ? 1 : -1;
        int flag = -1;
        ioctl(probe, TIOCGEXCL, &flag);
        close(probe);
        return flag;
    };
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t panel = fork();
    ASSERT_GE(panel, 0);
    if (panel == 0) { // only calls that are safe after fork
        const int line = open(sim.Link().c_str(), O_RDWR | O_NOCTTY);
        if (line < 0 || ioctl(line, TIOCEXCL) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // A live holder keeps its lock also on a quiet line.
    const double quietUntil = MonotonicMs() + 1500;
    while (MonotonicMs() < quietUntil)
        ASSERT_EQ(locked(), 1);
    kill(panel, SIGKILL);
    waitpid(panel, nullptr, 0);
    // The simulator lifts the lock, then logs it: wait for the line.
    WaitUntil([&] { return !sim.LogLines("UNLOCKED").empty(); });
    EXPECT_EQ(locked(), 0);
    EXPECT_EQ(sim.LogLines("UNLOCKED").size(), 1u);
    fd = OpenLine(sim.Link(), B9600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "*IDN?", 500), "KORADKA3005PV2.0");
}

TEST(SimCommandLine, HelpAndBadOptions)
{
    const std::string sim = std::string(KA_BINARY_DIR) + "/ka3005p-sim";
    std::string out;
    EXPECT_EQ(RunCommand({sim, "--help"}, &out), 0);
    EXPECT_NE(out.find("--vanish-after"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {{{"--load", "x"}, "--load needs a number"},
                          {{"--led", "0.1"}, "--led needs a number"},
                          {{"--short", "-1"}, "--short needs a number"},
                          {{"--baud", "96.5"}, "--baud needs a whole number"},
                          {{"--bogus"}, "unknown or incomplete option '--bogus'"},
                          {{"--log"}, "unknown or incomplete option"},
                          {{"extra"}, "unexpected argument 'extra'"}};
    for (const Case& c : cases) {
        std::vector<std::string> args{sim};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(RunCommand(args, &out), 2) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST(SimModel, LedHasItsKneeAndHoldsTheCurrentLimit)
{
    SimOptions options;
    options.ledVolts = 2.0;
    EXPECT_NEAR(LedAmps(2.0, 2.0), 0.010, 1e-6); // 10 mA at the forward voltage
    EXPECT_LT(LedAmps(1.7, 2.0), 0.001);         // dark below the knee
    EXPECT_GT(LedAmps(3.0, 2.0), 0.3);           // the series resistance above it
    for (double amps : {0.001, 0.02, 0.5, 3.0})
        EXPECT_NEAR(LedAmps(LedVolts(amps, 2.0), 2.0), amps, 1e-6);
    std::mt19937 random;
    SupplyState s;
    Execute(s, "ISET1:0.100", options, random);
    Execute(s, "VSET1:01.50", options, random);
    Execute(s, "OUT1", options, random);
    EXPECT_EQ(Execute(s, "IOUT1?", options, random), "0.000");
    EXPECT_EQ(Execute(s, "VOUT1?", options, random), "01.50");
    Execute(s, "VSET1:05.00", options, random); // the limit takes over
    EXPECT_EQ(Execute(s, "IOUT1?", options, random), "0.100");
    EXPECT_EQ(Execute(s, "VOUT1?", options, random), "02.30"); // the LED's own voltage at 100 mA
    EXPECT_EQ(Execute(s, "STATUS?", options, random), "\x40");
}
