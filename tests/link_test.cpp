// The exchange, the port layer and identification, over a real pseudo-terminal
// whose other end the test holds.
#include "tests/helpers.h"
#include "ui/Korad.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {
// A window whose port points at a pseudo-terminal peer.
struct Link : testing::Test {
    TempDir dir;
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;

    void Start(PtyPeer::Responder responder = {})
    {
        peer = std::make_unique<PtyPeer>(std::move(responder));
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false); // keep the line to what each test does
        form->Session().ComPort1.setPort(peer->SlavePath());
    }
    void Open()
    {
        form->Session().ComPort1.Open();
        form->Session().ComPort1.ClearBuffer();
    }
    std::string Exchange(const std::string& command, int length)
    {
        std::string reply;
        form->Session().Sende_Empfange(command, length, reply);
        return reply;
    }
};

PtyPeer::Responder Answer(const std::string& answer)
{
    return [answer](const std::string&) { return answer; };
}

// A supply at 12.34 V and 1.234 A, output on, with the given identity.
PtyPeer::Responder Supply(const std::string& identity)
{
    return FixedSupply(identity, "12.34", "1.234", "\x41");
}
} // namespace

TEST_F(Link, ClosedPortWritesNothing)
{
    Start(Answer("12.34"));
    std::string reply = "as passed";
    form->Session().Sende_Empfange("VOUT1?", 5, reply);
    EXPECT_EQ(reply, "as passed");
    Pump(50); // a window for a write that must not come
    EXPECT_EQ(peer->Received(), "");
}

TEST_F(Link, ExchangeWritesExactBytesAndReadsByCount)
{
    Start(Answer("12.345678"));
    Open();
    // Each command reaches the supply no sooner than 100 ms after its exchange
    // began: a loaded machine can only make it later.
    std::vector<double> began;
    auto exchange = [&](const std::string& command, int length) {
        began.push_back(MonotonicMs());
        return Exchange(command, length);
    };
    EXPECT_EQ(exchange("OUT0", 0), "");                  // length 0 reads nothing
    EXPECT_EQ(exchange("VSET1?", 5), "12.34");           // the tail stays behind ...
    EXPECT_EQ(exchange(std::string(70, 'A'), 3), "12."); // ... and the discards drop it
    const auto commands = peer->Commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], "OUT0"); // exactly four bytes, no terminator
    EXPECT_EQ(commands[1], "VSET1?");
    EXPECT_EQ(commands[2], std::string(63, 'A'));
    const auto times = peer->CommandTimes();
    ASSERT_EQ(times.size(), 3u);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_GE(times[i] - began[i], 100.0) << commands[i];
}

TEST_F(Link, BytesBeforeTheSecondDiscardNeverReachTheReply)
{
    Start(Answer("12.34"));
    Open();
    // The bytes must land inside the 100 ms pause, which nothing outside shows:
    // they go 50 ms in, and a try whose thread woke too late for the pause on a
    // loaded machine is made again.
    for (int tries = 0; tries < 20; ++tries) {
        peer->Send("stale");
        const double began = MonotonicMs();
        double sentAt = 0;
        std::thread late([this, &sentAt] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            peer->Send("during the pause");
            sentAt = MonotonicMs();
        });
        const std::string reply = Exchange("VOUT1?", 5);
        late.join();
        if (sentAt - began > 90)
            continue;
        EXPECT_EQ(reply, "12.34");
        return;
    }
    FAIL() << "the bytes never came within the pause";
}

TEST_F(Link, ShortAndMissingRepliesWaitForTheTimeOut)
{
    struct Case {
        std::string answer, reply;
    };
    for (const Case& c : {Case{"1.2", "1.2"}, Case{"", ""}}) {
        Start(Answer(c.answer));
        Open();
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Exchange("VOUT1?", 5), c.reply);
        EXPECT_GE(clock.elapsed(), 100 + 245); // the pause, then the full read time-out
        EXPECT_LT(clock.elapsed(), 1000);
    }
}

TEST_F(Link, ByteTransparency)
{
    const std::string bytes("\0\x11\x13\r\n\xff", 6);
    Start(Answer(bytes));
    Open();
    EXPECT_EQ(Exchange(std::string("\x11\0\x13", 3), 6), bytes);
    EXPECT_EQ(peer->Commands().at(0), std::string("\x11\0\x13", 3));
}

TEST_F(Link, PortNameAndRateFollowTheirRules)
{
    Start();
    int closes = 0;
    form->Session().ComPort1.OnBeforeClose = [&] { ++closes; };
    Open();
    form->Session().ComPort1.setPort(peer->SlavePath()); // equal: nothing happens
    EXPECT_EQ(closes, 0);
    form->Session().ComPort1.setCustomBaudRate(115200); // stored; 9600 stays in force
    EXPECT_EQ(form->Session().ComPort1.RateInForce(), 9600);
    form->Session().ComPort1.setBaudRate(brCustom);
    EXPECT_EQ(form->Session().ComPort1.RateInForce(), 115200);
    EXPECT_THROW(form->Session().ComPort1.setPort("/nonexistent/tty"), EComPort);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form->Session().ComPort1.Connected());
    EXPECT_EQ(form->Session().ComPort1.Port(), "/nonexistent/tty");
    form->Session().ComPort1.Close(); // closing a closed port does nothing
    EXPECT_EQ(closes, 1);
}

TEST_F(Link, SecondOpenerFails)
{
    Start();
    Open();
    TComPort other;
    other.setPort(peer->SlavePath());
    EXPECT_THROW(other.Open(), EComPort);
    EXPECT_FALSE(other.Connected());
}

struct IdentityCase {
    std::string identity;
    bool accepted;
};

class Identification : public Link, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identification, AcceptsOnlyKorad)
{
    const IdentityCase& c = GetParam();
    Start(Supply(c.identity));
    form->Session().readKorad();
    EXPECT_EQ(form->Session().ComPort1.Connected(), c.accepted);
    EXPECT_EQ(form->Session().Timer1.Enabled(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(form->windowTitle().toStdString(), c.identity);
        EXPECT_EQ(peer->Commands(), (std::vector<std::string>{"*IDN?", "VSET1?", "ISET1?"}));
        EXPECT_FALSE(form->Session().readBackActive);
        EXPECT_EQ(form->Session().setVoltageText, "12.34");
    } else {
        EXPECT_EQ(form->windowTitle(), "no KORAD power supply connected");
        EXPECT_EQ(peer->Commands(), (std::vector<std::string>{"*IDN?"}));
    }
    EXPECT_TRUE(form->Session().nextCommand1.empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, Identification,
                         testing::Values(IdentityCase{"KORADKA3005PV2.0", true},
                                         IdentityCase{"KORAD", true},
                                         IdentityCase{"koradKA3005PV2.0", false},
                                         IdentityCase{"KORA", false}, IdentityCase{"", false},
                                         IdentityCase{"TENMA 72-2540", false}));

TEST_F(Link, IdentifyingAgainOnTheOpenPort)
{
    Start(Supply("KORADKA3005PV2.0"));
    form->Session().readKorad();
    form->Session().Timer1.setEnabled(false);
    peer->Clear();
    form->Session().readKorad(); // not reopened: identification runs again
    EXPECT_EQ(peer->Commands(), (std::vector<std::string>{"*IDN?", "VSET1?", "ISET1?"}));
}

TEST_F(Link, PortHeldByAnotherProgramGivesOops)
{
    Start(Supply("KORADKA3005PV2.0"));
    TComPort holder;
    holder.setPort(peer->SlavePath());
    holder.Open();
    form->setWindowTitle("before");
    BoxWatcher watcher;
    form->Session().readKorad();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "OOPS");
    EXPECT_EQ(watcher.boxes[0].text,
              "Can not open the selected COM-port\rPlease check your COM-port-selection");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(form->windowTitle(), "before");
    EXPECT_FALSE(form->Session().Timer1.Enabled());
    EXPECT_EQ(peer->Received(), "");
}

TEST_F(Link, ClosingSendsOut0LastEvenWithCommandsWaiting)
{
    Start(Supply("KORADKA3005PV2.0"));
    form->Session().readKorad();
    form->Session().Timer1.setEnabled(true);
    form->Session().nextCommand1 = "OUT1";
    form->Session().nextCommand2 = "VSET1:05.00";
    form->show();
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(WaitUntil([&] { return peer->Received().find("OUT0") != std::string::npos; }));
    Pump(400); // the event loop runs on for a moment: no tick may follow
    const auto commands = peer->Commands();
    EXPECT_EQ(commands.back(), "OUT0");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "OUT1"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("initfile.txt")));
}

TEST_F(Link, AdapterVanishingWhilePolling)
{
    Start(Supply("KORADKA3005PV2.0"));
    BoxWatcher watcher;
    form->Session().readKorad();
    ASSERT_TRUE(form->Session().Timer1.Enabled());
    const std::size_t identified = peer->Commands().size();
    ASSERT_TRUE(WaitUntil([&] { return peer->Commands().size() > identified + 2; })); // polling
    peer->Hangup();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.boxes.empty(); }));
    // A window for a second report, which must not come.
    Pump(1000);
    EXPECT_EQ(watcher.boxes.size(), 1u); // reported once
    EXPECT_LE(watcher.maxOpenAtOnce, 1);
    EXPECT_FALSE(form->Session().ComPort1.Connected());
    EXPECT_TRUE(form->Session().Timer1.Enabled()); // the poll goes on and does nothing
    form->show();
    EXPECT_TRUE(form->close());                                     // closing still works ...
    EXPECT_TRUE(std::filesystem::exists(dir.File("initfile.txt"))); // ... and keeps the settings
}

TEST_F(Link, ReadBackBrokenByTheLineIsReportedAndReleasesTheSliders)
{
    Start(Supply("KORADKA3005PV2.0"));
    peer->hangupAfterAnswers = 2; // gone right after the identity and the set voltage
    EXPECT_THROW(form->Session().readKorad(), EComPort);
    EXPECT_FALSE(form->Session().readBackActive);
    EXPECT_TRUE(form->Session().Timer1.Enabled());
    EXPECT_FALSE(form->Session().ComPort1.Connected()); // the device has gone: the port is closed
    EXPECT_EQ(form->windowTitle(), "KORADKA3005PV2.0");
}

TEST_F(Link, ClosingOnABrokenLineReportsAndStillSaves)
{
    Start(Supply("KORADKA3005PV2.0"));
    form->Session().readKorad();
    form->Session().Timer1.setEnabled(false);
    peer->Hangup(); // no tick has noticed yet: the closing OUT0 meets the broken line
    BoxWatcher watcher;
    form->show();
    EXPECT_TRUE(form->close());
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("initfile.txt")));
}
