// The poll with its two-slot queue, the status read, the set-points and their
// read-back, and the slider's change rule. The supply on the other end of the
// pseudo-terminal is the simulator's own model.
#include "sim/supply.h"
#include "tests/helpers.h"
#include "ui/Korad.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace {
struct Control : testing::Test {
    TempDir dir;
    std::mutex mutex;
    SupplyState state;
    SimOptions options;
    std::mt19937 random{1};
    std::string identity = "KORADKA3005PV2.0";
    std::optional<std::string> status; // replaces the model's status answer
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        peer = std::make_unique<PtyPeer>([this](const std::string& command) {
            std::lock_guard<std::mutex> lock(mutex);
            if (command == "*IDN?")
                return identity;
            if (command == "STATUS?" && status)
                return *status;
            return Execute(state, command, options, random);
        });
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
    }
    void Connect()
    {
        form->Session().readKorad();
        ASSERT_TRUE(form->Session().Timer1.Enabled());
        peer->Clear();
    }
    std::vector<std::string> Sent() { return peer->Commands(); }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            form->Session().Timer1Timer();
    }
    using Lines = std::vector<std::string>;
};
} // namespace

TEST_F(Control, ThreeCommandsBeforeATick)
{
    Connect();
    form->Session().SetNextCommand("OUT1");
    form->Session().SetNextCommand("OCP1");
    form->Session().SetNextCommand("OVP1"); // replaces OCP1
    Ticks(3);
    EXPECT_EQ(Sent(), (Lines{"OUT1", "STATUS?", "OVP1", "STATUS?", "IOUT1?"}));
}

TEST_F(Control, ANewCommandJumpsAheadOfAWaitingOne)
{
    Connect();
    form->Session().SetNextCommand("OUT1");
    form->Session().SetNextCommand("OCP1"); // B waits in the second slot
    Ticks(1);
    form->Session().SetNextCommand("OVP1"); // C takes the free first slot
    Ticks(2);
    EXPECT_EQ(Sent(), (Lines{"OUT1", "STATUS?", "OVP1", "STATUS?", "OCP1", "STATUS?"}));
}

TEST_F(Control, ClosedPortDropsCommands)
{
    form->Session().SetNextCommand("OUT1");
    form->Session().Timer1.setEnabled(true);
    form->Session().SetNextCommand("OUT1");
    EXPECT_TRUE(form->Session().nextCommand1.empty());
    Pump(30); // a window for a write, which must not come
    form->Session().Timer1.setEnabled(false);
    EXPECT_EQ(peer->Received(), "");
}

TEST_F(Control, StoppedPollSendsAtOnceWithAStatusRead)
{
    Connect();
    form->Session().Timer1.setEnabled(false);
    form->Session().SetNextCommand("OUT1");
    EXPECT_EQ(Sent(), (Lines{"OUT1", "STATUS?"}));
    EXPECT_TRUE(form->Session().nextCommand1.empty());
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red); // the supply's own status bit
}

TEST_F(Control, ACommandWaitsAcrossAFailedIdentification)
{
    Connect();
    form->Session().SetNextCommand("OUT1");
    identity = "SOMETHING ELSE";
    form->Session().readKorad();
    EXPECT_FALSE(form->Session().Timer1.Enabled());
    EXPECT_EQ(form->Session().nextCommand1, "OUT1");
    identity = "KORADKA3005PV2.0";
    form->Session().readKorad();
    peer->Clear();
    Ticks(1);
    EXPECT_EQ(Sent(), (Lines{"OUT1", "STATUS?"}));
}

TEST_F(Control, MeasurementsAlternateAcrossAStop)
{
    Connect();
    Ticks(2);
    form->Session().Timer1.setEnabled(false);
    form->Session().Timer1.setEnabled(true);
    form->Session().SetNextCommand("OUT1"); // a command pauses the alternation ...
    Ticks(3);
    EXPECT_EQ(Sent(), (Lines{"IOUT1?", "VOUT1?", "OUT1", "STATUS?", "IOUT1?", "VOUT1?"}));
}

TEST_F(Control, StatusColoursTheIndicators)
{
    struct Case {
        std::string reply;
        QColor ovp, ocp, out;
        std::string trace;
    };
    Connect();
    const QColor background = form->ovpShape->Brush();
    const QColor R = TForm1::Red, G = TForm1::Gray;
    const Case cases[] = {
        {"\xE0", background, R, R, "  HEX : E0 "}, // 0x80 set: OVP keeps its colour
        {"\x60", G, R, R, "  HEX : 60 "},
        {"\xE0", G, R, R, "  HEX : E0 "},
        {std::string("\x40\x0A", 2), G, G, R, "  HEX : 40 0A "},
        {"", G, G, R, "  HEX : "}, // no byte: the indicators stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        status = c.reply;
        form->Session().GetStatus();
        EXPECT_EQ(form->ovpShape->Brush(), c.ovp);
        EXPECT_EQ(form->ocpShape->Brush(), c.ocp);
        EXPECT_EQ(form->outputShape->Brush(), c.out);
        EXPECT_EQ(form->Memo1->toPlainText().split('\n').last().toStdString(), c.trace);
    }
}

TEST_F(Control, ConnectingReadsTheSetPointsBackAndSendsNothing)
{
    state.vset = 12.34;
    state.iset = 1.234;
    Connect();
    EXPECT_EQ(form->VoltTrackBar->Position(), 12);
    EXPECT_EQ(form->MilliVoltTrackBar->Position(), 34);
    EXPECT_EQ(form->AmpereTrackBar->Position(), 12);
    EXPECT_EQ(form->MilliAmpereTrackBar->Position(), 34);
    EXPECT_EQ(form->USetLabel->text(), "12.34 V");
    EXPECT_EQ(form->ISetLabel->text(), "1.234 A");
    EXPECT_DOUBLE_EQ(form->Session().setVoltageValue, 12.34);
    EXPECT_DOUBLE_EQ(form->Session().setCurrentValue, 1.234);
    EXPECT_TRUE(form->Session().nextCommand1.empty());
    EXPECT_TRUE(form->Session().nextCommand2.empty());
    EXPECT_DOUBLE_EQ(state.vset, 12.34);
}

TEST_F(Control, ReadBackBeyondTheSliderRange)
{
    status.reset();
    Connect();
    options.ovpLimit = 99;
    state.vset = 31.0; // whole volts above 30
    form->Session().Timer3Timer();
    EXPECT_EQ(form->VoltTrackBar->Position(), 30);
    EXPECT_DOUBLE_EQ(form->Session().setVoltageValue, 31.0);
    EXPECT_FALSE(form->Session().Timer3.Enabled());
}

TEST_F(Control, ThreePresetsDisplaceTheCurrent)
{
    Connect();
    form->Button16->click(); // 5 V
    form->Button18->click(); // 1 A, replaced by ...
    form->Button17->click(); // ... 9 V
    EXPECT_TRUE(form->Session().Timer3.Enabled());
    Ticks(2);
    EXPECT_EQ(Sent(), (Lines{"VSET1:05.00", "STATUS?", "VSET1:09.00", "STATUS?"}));
    form->Session().Timer3Timer();
    EXPECT_EQ(form->ISetLabel->text(), "0.000 A"); // the supply's unchanged current
    EXPECT_EQ(form->VoltTrackBar->Position(), 9);
}

TEST_F(Control, SlidersBuildTheCommandTexts)
{
    Connect();
    struct Case {
        TTrackBar* coarse;
        TTrackBar* fine;
        int c, f;
        std::string command, label;
    };
    const Case cases[] = {
        {form->VoltTrackBar, form->MilliVoltTrackBar, 7, 5, "VSET1:07.05", "07.05 V"},
        {form->AmpereTrackBar, form->MilliAmpereTrackBar, 12, 34, "ISET1:1.234", "1.234 A"},
        {form->AmpereTrackBar, form->MilliAmpereTrackBar, 3, 5, "ISET1:0.305", "0.305 A"},
        {form->AmpereTrackBar, form->MilliAmpereTrackBar, 50, 99, "ISET1:5.099", "5.099 A"},
        {form->AmpereTrackBar, form->MilliAmpereTrackBar, 0, 0, "ISET1:0.000", "0.000 A"},
    };
    for (const Case& c : cases) {
        form->Session().nextCommand1.clear();
        form->Session().nextCommand2.clear();
        c.coarse->setPosition(c.c);
        c.fine->setPosition(c.f);
        const std::string& last =
            form->Session().nextCommand2.empty() ? form->Session().nextCommand1 : form->Session().nextCommand2;
        EXPECT_EQ(last, c.command);
        QLabel* label = c.coarse == form->VoltTrackBar ? form->USetLabel : form->ISetLabel;
        EXPECT_EQ(label->text().toStdString(), c.label);
    }
}

TEST_F(Control, ClosedPortLeavesTheLabelUntilTheReadBack)
{
    form->VoltTrackBar->setPosition(5);
    EXPECT_EQ(form->USetLabel->text(), "05.00 V");
    form->Session().Timer3Timer();
    EXPECT_EQ(form->USetLabel->text(), " V");
    EXPECT_EQ(form->ISetLabel->text(), " A");
    EXPECT_DOUBLE_EQ(form->Session().setVoltageValue, 30.0);
    EXPECT_EQ(form->VoltTrackBar->Position(), 5);
    EXPECT_TRUE(form->Session().Timer3.Enabled()); // it repeats until both replies come
}

TEST(TrackBar, ChangeRule)
{
    QWidget parent;
    TTrackBar bar(30, &parent);
    bar.setGeometry(0, 0, 785, 45);
    parent.show();
    std::vector<int> seen;
    bar.OnChange = [&] { seen.push_back(bar.Position()); };

    bar.setPosition(5);
    bar.setPosition(5);  // equal: nothing
    bar.setPosition(99); // clamped to 30
    bar.setPosition(-1); // clamped to 0
    EXPECT_EQ(seen, (std::vector<int>{5, 30, 0}));
    seen.clear();

    SendKey(&bar, QEvent::KeyPress, Qt::Key_Right);
    SendKey(&bar, QEvent::KeyPress, Qt::Key_PageUp);
    EXPECT_EQ(seen, (std::vector<int>{1, 2})); // one step each
    seen.clear();

    // A drag: one notification per move, and one more at the release.
    bar.setSliderDown(true);
    bar.setSliderPosition(7);
    bar.setSliderPosition(9);
    bar.setSliderDown(false);
    EXPECT_EQ(seen, (std::vector<int>{7, 9, 9}));
    seen.clear();

    // A click in the channel far right of the thumb moves one step, and its
    // release runs the handler once more. Where the channel lies is the style's
    // business: try down the slider until one lands.
    for (int y = 0; y < bar.height() && seen.empty(); ++y) {
        SendMouse(&bar, QEvent::MouseButtonPress, {700, y});
        SendMouse(&bar, QEvent::MouseButtonRelease, {700, y});
    }
    EXPECT_EQ(seen, (std::vector<int>{10, 10}));
    EXPECT_EQ(bar.Position(), 10);
}

TEST(Timer, EnablingAnEnabledTimerChangesNothing)
{
    std::vector<double> fired;
    const double start = MonotonicMs();
    TTimer timer(200, false, nullptr, [&] { fired.push_back(MonotonicMs() - start); });
    timer.setEnabled(true);
    // The time is what this is about: half the interval.
    Pump(100);
    timer.setEnabled(true); // no restart
    WaitUntil([&] { return !fired.empty(); });
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_LT(fired[0], 280);
    timer.setEnabled(false);
    fired.clear();

    const double restart = MonotonicMs();
    timer.setEnabled(true);
    // The time is what this is about: half the interval.
    Pump(100);
    timer.setEnabled(false); // disabling and enabling starts the full interval again
    timer.setEnabled(true);
    WaitUntil([&] { return !fired.empty(); });
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0] - (restart - start), 295);
}

// The same rule on a virtual clock, which the tests of the runs use; a
// handler that runs long holds every other timer up, as the panel's busy
// thread does, and the late ones fire in the order they fell due.
TEST(Timer, TheSameRuleOnAVirtualClock)
{
    using Fired = std::vector<std::pair<char, std::int64_t>>;
    TVirtualClock clock;
    Fired fired;
    TTimer a(200, false, nullptr, [&] { fired.emplace_back('a', clock.NowMs()); });
    a.RunOn(clock);
    a.setEnabled(true);
    clock.RunFor(100);
    a.setEnabled(true); // no restart
    clock.RunFor(150);
    EXPECT_EQ(fired, (Fired{{'a', 200}}));
    clock.RunFor(50);
    a.setEnabled(false); // at 300: the full interval again, 500 and not 400
    a.setEnabled(true);
    clock.RunFor(250);
    EXPECT_EQ(fired, (Fired{{'a', 200}, {'a', 500}}));
    EXPECT_EQ(clock.NowMs(), 550);

    a.setEnabled(false);
    fired.clear();
    bool slow = true;
    TTimer b(100, false, nullptr, [&] {
        fired.emplace_back('b', clock.NowMs());
        if (std::exchange(slow, false))
            clock.Pass(450 * 1000); // a command and its status read
    });
    b.RunOn(clock);
    a.setEnabled(true); // due at 750
    b.setEnabled(true); // due at 650, busy until 1100
    clock.RunFor(400);
    EXPECT_EQ(fired, (Fired{{'b', 650}, {'a', 1100}, {'b', 1100}}));
    clock.RunFor(200); // both were late: each one interval from when it fired
    EXPECT_EQ(fired,
              (Fired{{'b', 650}, {'a', 1100}, {'b', 1100}, {'b', 1200}, {'a', 1300}, {'b', 1300}}));
}

// A run that ends from inside its handler reads the status; the add-ons after
// it still hear the reading that ended it first, then that status.
TEST_F(Control, AnEventRaisedDuringDeliveryComesAfterIt)
{
    Connect();
    ASSERT_TRUE(form->Session().ClaimRun("SEQ"));
    form->Session().AddAddOn([this](const PanelEvent& e) {
        if (e.kind == PanelEvent::Kind::Current && form->RunActive())
            form->Session().EndRun(true); // OUT0 and a status read, from inside the delivery
    });
    std::vector<PanelEvent::Kind> heard;
    form->Session().AddAddOn([&](const PanelEvent& e) { heard.push_back(e.kind); });
    form->Session().readCurrentNext = true;
    Ticks(1);
    using K = PanelEvent::Kind;
    EXPECT_EQ(heard, (std::vector<K>{K::Current, K::Status, K::Tick}));
    EXPECT_EQ(Sent(), (Lines{"IOUT1?", "OUT0", "STATUS?"}));
}
