// The one end of every automated run, whatever stops it and whenever: the
// run's waiting commands are withdrawn, its end reaches the supply first, then
// the user's commands go as they would without a run. Both engines, every
// reason, every state of the queue, both choices of "At the end".
#include "control/curvetracer.h"
#include "control/sequencer.h"
#include "tests/helpers.h"
#include "tests/linebench.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
using Commands = std::vector<std::string>;

// Both engines on the real session over a fake line (tests/linebench.h).
struct Bench : LineBench {
    TSequencer seq{session};
    TCurveTracer tracer{session};
    Bench()
    {
        session.AddAddOn([this](const PanelEvent& e) { seq.Take(e); });
        session.AddAddOn([this](const PanelEvent& e) { tracer.Take(e); });
    }
    bool Running() const { return seq.Active() || tracer.Running(); }
    void Start(bool sweep, bool keep)
    {
        if (sweep) {
            SweepSettings s;
            s.from = 1.0;
            s.to = 10.0;
            s.step = 1.0;
            s.held = 2.0;
            s.outputOffAtEnd = !keep;
            ASSERT_FALSE(tracer.Start(s));
            // The sweep reads the supply's set values and output before its first
            // commands, which enter the queue as the read-back ends, between two ticks.
            for (int i = 0; i < 20 && session.nextCommand1.empty(); ++i)
                clock.FireNext();
        } else {
            ASSERT_FALSE(seq.Start({{1200, 2000, true, 600, -1}}, 0, keep));
        }
    }
    void Stop()
    {
        seq.Stop();
        tracer.Stop(QStringLiteral("Stopped."));
    }
    // What the user's hand does: the session hears of each change, then queues it.
    void Hand(const Commands& commands)
    {
        for (const std::string& command : commands)
            session.HandCommand(command);
    }
};

struct Reason {
    const char* name;
    std::function<void(Bench&)> act;
    Commands user;        // what the user's hand sends after the end
    bool endApplies;      // "At the end" is applied (closing: the panel's own OUT0)
    bool needsEmptyQueue; // it can only happen once the run's commands are out
    bool atOnce = true;   // the run ends as it happens (not after the line has drained)
};

const Reason Reasons[] = {
    {"Stop", [](Bench& b) { b.Stop(); }, {}, true, false},
    {"preset", [](Bench& b) { b.Hand({"VSET1:05.00"}); }, {"VSET1:05.00"}, true, false},
    {"memory recall",
     [](Bench& b) {
         b.Hand({"VSET1:09.00", "ISET1:0.500"});
     },
     {"VSET1:09.00", "ISET1:0.500"},
     true,
     false},
    {"OUTPUT on", [](Bench& b) { b.Hand({"OUT1"}); }, {"OUT1"}, true, false},
    {"OUTPUT off", [](Bench& b) { b.Hand({"OUT0"}); }, {"OUT0"}, true, false},
    {"OCP on", [](Bench& b) { b.Hand({"OCP1"}); }, {"OCP1"}, true, false},
    {"COM-Setup to another port",
     [](Bench& b) { b.line.PickAnotherPort(); }, // its close hook runs while it is open
     {},
     true,
     false},
    {"port lost",
     [](Bench& b) { b.line.Lose(); }, // the next exchange finds the adapter gone
     {},
     false,
     false},
    {"supply silent", [](Bench& b) { b.line.options.silent = true; }, {}, true, false, false},
    {"protection trip",
     [](Bench& b) {
         b.line.first.state.output = false; // with nothing sent on the line
         b.session.RequestStatus();
     },
     {},
     true,
     true},
    {"closing", [](Bench& b) { b.session.Close(); }, {"OUT0"}, false, false},
};
} // namespace

TEST(RunEnd, TheEndFirstThenTheUsersCommandsNothingOfTheRunAfter)
{
    struct QueueState {
        const char* name;
        int ticks; // after Run
        int waiting;
        Commands rest; // the sequence's step: what has not reached the supply, once some has
    };
    const QueueState states[] = {{"both slots", 0, 2, {}},
                                 {"one slot", 1, 1, {"ISET1:2.000", "OUT1"}},
                                 {"empty", 40, 0, {}}};
    BoxWatcher boxes; // the lost line's error report
    int cases = 0;
    for (bool sweep : {false, true})
        for (const Reason& reason : Reasons)
            for (const QueueState& state : states)
                for (bool keep : {false, true}) {
                    if (reason.needsEmptyQueue && state.waiting > 0)
                        continue;
                    SCOPED_TRACE(std::string(sweep ? "sweep, " : "sequence, ") + reason.name +
                                 ", " + state.name + (keep ? ", keep" : ", switch off"));
                    Bench b;
                    b.Start(sweep, keep);
                    for (int i = 0; i < state.ticks; ++i)
                        b.Tick();
                    ASSERT_EQ(int(!b.session.nextCommand1.empty()) +
                                  int(!b.session.nextCommand2.empty()),
                              state.waiting);
                    ASSERT_TRUE(b.Running());
                    reason.act(b);
                    for (int i = 0; i < 400 && b.Running(); ++i)
                        b.Tick();
                    b.RunFor(5000); // all that follows the end
                    ASSERT_FALSE(b.Running());
                    EXPECT_EQ(b.session.ends, 1);
                    EXPECT_FALSE(b.session.RunActive());
                    EXPECT_TRUE(b.session.QueueEmpty());
                    // "OUTPUT on" by hand keeps the output on: no "OUT0" before it.
                    // An end that keeps the values completes the sequence's step.
                    const bool on = reason.user == Commands{"OUT1"};
                    Commands expected;
                    if (reason.endApplies && !keep && !on)
                        expected.push_back("OUT0");
                    else if (reason.endApplies && !sweep && reason.atOnce)
                        expected = state.rest;
                    expected.insert(expected.end(), reason.user.begin(), reason.user.end());
                    EXPECT_EQ(b.Sent(b.session.endedAt), expected);
                    EXPECT_TRUE(b.line.second.Sent().empty());
                    ++cases;
                }
    EXPECT_EQ(cases, 2 * (10 * 3 + 1) * 2);
}

// "OUTPUT on" while a run has the output on: the device keeps its power, no
// "OUT0" comes between; the run's step stays whole.
TEST(RunEnd, OutputOnByHandLeavesNoGap)
{
    for (bool sweep : {false, true}) {
        SCOPED_TRACE(sweep ? "sweep" : "sequence");
        Bench b;
        b.Start(sweep, false);
        b.RunFor(4000);
        ASSERT_TRUE(b.Out());
        const std::size_t before = b.Sent().size();
        b.Hand({"OUT1"});
        b.RunFor(3000);
        EXPECT_FALSE(b.Running());
        EXPECT_EQ(b.Sent(before), (Commands{"OUT1"}));
        EXPECT_TRUE(b.Out());
    }
}

TEST(RunEnd, ASliderClickIsTwoChangesAndTheOutputStillEndsOff)
{
    for (bool sweep : {false, true}) {
        SCOPED_TRACE(sweep ? "sweep" : "sequence");
        Bench b;
        b.Start(sweep, false);
        b.RunFor(4000);
        b.Hand({"VSET1:06.00"}); // press
        b.Tick();
        b.Hand({"VSET1:06.00"}); // release
        b.RunFor(3000);
        EXPECT_EQ(b.Sent(b.session.endedAt), (Commands{"OUT0", "VSET1:06.00", "VSET1:06.00"}));
        EXPECT_FALSE(b.Out());
    }
}
