// Sequences without a real supply: the step fields, the step file, the ramp, the
// commands of a step, the plan's needs on the line, and whole runs on the
// real supply session over a fake line.
#include "control/commands.h"
#include "control/sequence.h"
#include "control/sequencer.h"
#include "measure/runlog.h"
#include "measure/sequenceplot.h"
#include "tests/heldstate.h"
#include "tests/helpers.h"
#include "tests/linebench.h"

#include <QImage>
#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
SeqStep Step(int cv, int ma, bool on, int ds, int until = -1) { return {cv, ma, on, ds, until}; }
} // namespace

TEST(SequenceFields, ParseTable)
{
    struct Case {
        SeqColumn column;
        const char* text;
        int value;         // when taken
        const char* error; // part of the refusal, or nullptr
    };
    const Case cases[] = {
        {SeqColumn::Voltage, "30.99", 3099, nullptr},
        {SeqColumn::Voltage, "0", 0, nullptr},
        {SeqColumn::Voltage, " 5 ", 500, nullptr},
        {SeqColumn::Voltage, "5.", 500, nullptr},
        {SeqColumn::Voltage, ".5", 50, nullptr},
        {SeqColumn::Voltage, "12.340", 1234, nullptr},
        {SeqColumn::Voltage, "31", 0, "is out of range: 0.00 to 30.99"},
        {SeqColumn::Voltage, "99999999999999999999", 0, "is out of range"},
        {SeqColumn::Voltage, "12.345", 0, "has more than 2 decimals: 0.00 to 30.99"},
        {SeqColumn::Voltage, "1,5", 0, "is not a number: 0.00 to 30.99"},
        {SeqColumn::Voltage, "-1", 0, "is not a number"},
        {SeqColumn::Voltage, "+1", 0, "is not a number"},
        {SeqColumn::Voltage, "1e1", 0, "is not a number"},
        {SeqColumn::Voltage, "", 0, "is not a number"},
        {SeqColumn::Voltage, ".", 0, "is not a number"},
        {SeqColumn::Voltage, "1.2.3", 0, "is not a number"},
        {SeqColumn::Current, "5.099", 5099, nullptr},
        {SeqColumn::Current, "5.1", 0, "is out of range: 0.000 to 5.099"},
        {SeqColumn::Current, "0.0005", 0, "has more than 3 decimals"},
        {SeqColumn::Output, "1", 1, nullptr},
        {SeqColumn::Output, "0", 0, nullptr},
        {SeqColumn::Output, "2", 0, "is neither 1 nor 0"},
        {SeqColumn::Output, "on", 0, "is neither 1 nor 0"},
        {SeqColumn::Duration, "1", 10, nullptr},
        {SeqColumn::Duration, "86400.0", 864000, nullptr},
        {SeqColumn::Duration, "0.9", 0, "is out of range: 1.0 to 86400.0"},
        {SeqColumn::Duration, "86400.1", 0, "is out of range"},
        {SeqColumn::Duration, "1.25", 0, "has more than 1 decimals"},
        {SeqColumn::Until, "", -1, nullptr},
        {SeqColumn::Until, "0.100", 100, nullptr},
        {SeqColumn::Until, "6", 0, "is out of range: 0.000 to 5.099"},
    };
    for (const Case& c : cases) {
        int value = -42;
        const auto why = ParseSeqField(c.column, c.text, value);
        if (c.error) {
            ASSERT_TRUE(why.has_value()) << c.text;
            EXPECT_NE(why->find(c.error), std::string::npos) << c.text << ": " << *why;
            EXPECT_EQ(value, -42) << c.text; // nothing taken, nothing clamped
        } else {
            EXPECT_FALSE(why.has_value()) << c.text << ": " << why.value_or("");
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(FormatSeqField(SeqColumn::Voltage, 5), "0.05");
    EXPECT_EQ(FormatSeqField(SeqColumn::Current, 1234), "1.234");
    EXPECT_EQ(FormatSeqField(SeqColumn::Duration, 864000), "86400.0");
    EXPECT_EQ(FormatSeqField(SeqColumn::Until, -1), "");
    EXPECT_EQ(FormatSeqField(SeqColumn::Until, 0), "0.000");
}

TEST(SequenceFile, RoundTripIsExact)
{
    const std::vector<SeqStep> steps = {Step(0, 0, false, 10), Step(3099, 5099, true, 864000, 0),
                                        Step(1234, 1, true, 15, 5099), Step(5, 100, false, 11)};
    const std::string text = WriteSequence(steps);
    EXPECT_EQ(text, "voltage_V,current_A,output,duration_s,until_current_below_A\r\n"
                    "0.00,0.000,0,1.0,\r\n"
                    "30.99,5.099,1,86400.0,0.000\r\n"
                    "12.34,0.001,1,1.5,5.099\r\n"
                    "0.05,0.100,0,1.1,\r\n");
    std::vector<SeqStep> read;
    ASSERT_FALSE(ReadSequence(text, read).has_value());
    EXPECT_EQ(read, steps);
    EXPECT_EQ(WriteSequence(read), text);
    // LF only, no line end after the last row, a byte order mark: the same steps.
    std::string lf;
    for (char c : text)
        if (c != '\r')
            lf += c;
    lf.pop_back();
    read.clear();
    ASSERT_FALSE(ReadSequence("\xEF\xBB\xBF" + lf, read).has_value());
    EXPECT_EQ(read, steps);
}

TEST(SequenceFile, TheExampleLoads)
{
    std::ifstream in(KA_SOURCE_DIR "/docs/sequence-example.csv", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::vector<SeqStep> steps;
    ASSERT_FALSE(ReadSequence(bytes.str(), steps).has_value());
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps.back(), Step(420, 1000, true, 72000, 50));
    EXPECT_EQ(WriteSequence(steps), bytes.str()); // as Save writes it
}

TEST(SequenceFile, RefusalsNameTheLine)
{
    const std::string header = std::string(SequenceHeader) + "\r\n";
    const std::string good = "5.00,0.100,1,10.0,\r\n";
    std::string huge = header;
    for (int i = 0; i <= MaxSequenceSteps; ++i)
        huge += good;
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 1: the file is empty"},
        {"voltage,current\r\n" + good, "line 1: the header is not"},
        {header, "line 2: no steps after the header"},
        {header + good + "5.00,0.100,1,10.0\r\n", "line 3: 4 fields, 5 expected"},
        {header + "5.00,0.100,1,10.0,,\r\n", "line 2: 6 fields, 5 expected"},
        {header + "31.00,0.100,1,10.0,\r\n", "line 2: voltage_V \"31.00\" is out of range"},
        {header + good + good + "5.00,abc,1,10.0,\r\n",
         "line 4: current_A \"abc\" is not a number"},
        {header + "5.00,0.100,yes,10.0,\r\n", "line 2: output \"yes\" is neither 1 nor 0"},
        {header + "5.00,0.100,1,0.5,\r\n", "line 2: duration_s \"0.5\" is out of range"},
        {header + "5.00,0.100,1,10.0,x\r\n", "line 2: until_current_below_A \"x\" is not a number"},
        {header + "5,00,0.100,1,10.0\r\n", "line 2: output \"0.100\" is neither"}, // decimal commas
        {header + good + "\r\n" + good, "line 3: an empty line"},
        {header + std::string("5.00,0.100,1,10.0,\0\r\n", 20), "line 2: not text"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 11), "line 1: not text"},
        {std::string(SequenceHeader) + "\r" + good.substr(0, good.size() - 1) + good,
         "line 1: a line ends with CR alone"},
        {header + "5.00,0.100,1,10.0,\r" + std::string(300, '1') + "\r\n",
         "line 2: a line ends with CR alone"},
        {header + std::string(300, '1') + "\r\n", "line 2: longer than 200 characters"},
        {huge, "line 10002: more than 10000 steps"},
    };
    for (const Case& c : cases) {
        std::vector<SeqStep> steps = {Step(1, 2, true, 30)};
        const auto why = ReadSequence(c.bytes, steps);
        ASSERT_TRUE(why.has_value()) << c.error;
        EXPECT_EQ(why->rfind(c.error, 0), 0u) << *why;
        EXPECT_EQ(steps, std::vector<SeqStep>{Step(1, 2, true, 30)}); // untouched
    }
    EXPECT_GT(huge.size(), std::size_t(0));
    EXPECT_LE(huge.substr(0, MaxSequenceBytes).size(), MaxSequenceBytes);
    std::vector<SeqStep> steps;
    EXPECT_TRUE(
        ReadSequence(huge.substr(0, MaxSequenceBytes), steps).has_value()); // cut: still refused
}

// The sixth column, "until voltage above": files without it still load, and
// a file gets it only when a step uses it.
TEST(SequenceFile, TheVoltageCutOffColumnOnlyWhereUsed)
{
    const std::string five = std::string(SequenceHeader) + "\r\n";
    const std::string six = std::string(SequenceHeaderWithVoltage) + "\r\n";
    SeqStep charged = Step(500, 1000, true, 36000);
    charged.untilCentivolts = 420;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error; // or the steps read
        std::vector<SeqStep> steps;
    };
    const Case cases[] = {
        {"five columns", five + "5.00,1.000,1,3600.0,\r\n", nullptr,
         {Step(500, 1000, true, 36000)}},
        {"six, none used", six + "5.00,1.000,1,3600.0,,\r\n", nullptr,
         {Step(500, 1000, true, 36000)}},
        {"six, used", six + "5.00,1.000,1,3600.0,,4.20\r\n", nullptr, {charged}},
        {"six fields under five", five + "5.00,1.000,1,3600.0,,4.20\r\n",
         "line 2: 6 fields, 5 expected", {}},
        {"five fields under six", six + "5.00,1.000,1,3600.0,\r\n", "line 2: 5 fields, 6 expected",
         {}},
        {"out of range", six + "5.00,1.000,1,3600.0,,31.00\r\n",
         "line 2: until_voltage_above_V \"31.00\" is out of range: 0.00 to 30.99", {}},
        {"not a number", six + "5.00,1.000,1,3600.0,,4,2\r\n", "line 2: 7 fields, 6 expected", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SeqStep> steps;
        const auto why = ReadSequence(c.bytes, steps);
        if (c.error) {
            ASSERT_TRUE(why.has_value());
            EXPECT_EQ(why->rfind(c.error, 0), 0u) << *why;
        } else {
            ASSERT_FALSE(why.has_value()) << *why;
            EXPECT_EQ(steps, c.steps);
        }
    }
    EXPECT_EQ(WriteSequence({Step(500, 1000, true, 36000)}), five + "5.00,1.000,1,3600.0,\r\n");
    EXPECT_EQ(WriteSequence({Step(500, 1000, true, 10), charged}),
              six + "5.00,1.000,1,1.0,,\r\n5.00,1.000,1,3600.0,,4.20\r\n");
    std::vector<SeqStep> back;
    ASSERT_FALSE(ReadSequence(WriteSequence({charged}), back));
    EXPECT_EQ(back, std::vector<SeqStep>{charged});
    int value = 0;
    EXPECT_FALSE(ParseSeqField(SeqColumn::UntilVolts, "", value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(SeqRange(SeqColumn::UntilVolts), "empty or 0.00 to 30.99");
}

// The seventh column, "until charge above": older files still load, a file
// gets it only when a step uses it, and a step ends once its charge passes.
TEST(SequenceFile, TheChargeCutOffColumnOnlyWhereUsed)
{
    const std::string seven = std::string(SequenceHeaderWithCharge) + "\r\n";
    SeqStep charge = Step(420, 1000, true, 36000);
    charge.untilMilliampHours = 1500;
    std::vector<SeqStep> steps;
    ASSERT_FALSE(ReadSequence(seven + "4.20,1.000,1,3600.0,,,1.500\r\n", steps));
    EXPECT_EQ(steps, std::vector<SeqStep>{charge});
    EXPECT_EQ(WriteSequence({charge}), seven + "4.20,1.000,1,3600.0,,,1.500\r\n");
    EXPECT_EQ(WriteSequence({Step(420, 1000, true, 10)}),
              std::string(SequenceHeader) + "\r\n4.20,1.000,1,1.0,\r\n");
    const auto why = ReadSequence(seven + "4.20,1.000,1,3600.0,,,1000.000\r\n", steps);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(*why, "line 2: until_charge_above_Ah \"1000.000\" is out of range: 0.000 to 999.999");
    EXPECT_EQ(SeqRange(SeqColumn::UntilCharge), "empty or 0.000 to 999.999");
}

// Empty lines that end the file (an editor's habit) are no error; one between
// steps is.
TEST(SequenceFile, EmptyLinesAtTheEndAreAllowed)
{
    const std::string file = std::string(SequenceHeader) + "\r\n5.00,0.100,1,10.0,\r\n";
    for (const std::string& tail :
         {std::string("\r\n"), std::string("\n\n"), std::string("\r\n\r\n")}) {
        std::vector<SeqStep> steps;
        EXPECT_EQ(ReadSequence(file + tail, steps), std::nullopt);
        EXPECT_EQ(steps.size(), 1u);
    }
}

TEST(SequenceRamp, EndPointsRoundingAndCount)
{
    struct Case {
        RampSpec spec;
        std::vector<int> volts, amps;
    };
    const Case cases[] = {
        {{0, 100, 0, 5, 4, 10, true}, {0, 33, 67, 100}, {0, 2, 3, 5}},
        {{1000, 0, 2000, 1000, 3, 25, false}, {1000, 500, 0}, {2000, 1500, 1000}},
        {{3099, 3099, 5099, 5099, 2, 10, true}, {3099, 3099}, {5099, 5099}},
    };
    for (const Case& c : cases) {
        const std::vector<SeqStep> steps = Ramp(c.spec);
        ASSERT_EQ(steps.size(), c.volts.size());
        for (std::size_t k = 0; k < steps.size(); ++k) {
            EXPECT_EQ(steps[k].centivolts, c.volts[k]) << k;
            EXPECT_EQ(steps[k].milliamps, c.amps[k]) << k;
            EXPECT_EQ(steps[k].output, c.spec.output);
            EXPECT_EQ(steps[k].deciseconds, c.spec.deciseconds);
            EXPECT_EQ(steps[k].untilMilliamps, -1);
        }
    }
    RampSpec big{0, 3099, 5099, 0, 1000, 10, true};
    const std::vector<SeqStep> steps = Ramp(big);
    ASSERT_EQ(steps.size(), 1000u);
    EXPECT_EQ(steps.front().centivolts, 0);
    EXPECT_EQ(steps.back().centivolts, 3099);
    EXPECT_EQ(steps.front().milliamps, 5099);
    EXPECT_EQ(steps.back().milliamps, 0);
    for (std::size_t k = 1; k < steps.size();
         ++k) // exact to the resolution: never off by more than half
        EXPECT_LE(std::abs(steps[k].centivolts * 999.0 - 3099.0 * double(k)), 999.0 / 2 + 1e-9);
}

TEST(SequenceSteps, CommandsOnlyForWhatDiffers)
{
    const SeqStep a = Step(500, 100, true, 10), b = Step(500, 250, true, 20);
    const SeqStep c = Step(1234, 250, false, 10), d = Step(1234, 250, false, 10, 5);
    using V = std::vector<std::string>;
    EXPECT_EQ(StepCommands(a, nullptr), (V{"VSET1:05.00", "ISET1:0.100", "OUT1"}));
    EXPECT_EQ(StepCommands(b, &a), (V{"ISET1:0.250"}));
    EXPECT_EQ(StepCommands(c, &b), (V{"OUT0", "VSET1:12.34"})); // off first
    EXPECT_EQ(StepCommands(b, &c), (V{"VSET1:05.00", "OUT1"}));  // on last
    EXPECT_EQ(StepCommands(d, &c), V{});
    EXPECT_EQ(StepOffsetMs({a, b, c}, 2), 3000);
    EXPECT_EQ(PassMs({a, b, c}), 4000);
    EXPECT_EQ(FormatClock(41000), "00:41");
    EXPECT_EQ(FormatClock(40001), "00:41");
    EXPECT_EQ(FormatClock(3723000), "1:02:03");
}

namespace {
Held Of(const SeqStep& step) { return {step.centivolts, step.milliamps, step.output}; }
} // namespace

// Between two steps the supply holds only states that one of them allows:
// whatever lowers goes first, "OUT0" first, "OUT1" last; the run's first step
// with the output already on is ordered against what the supply holds.
TEST(SequenceSteps, WhatLowersGoesFirst)
{
    struct Case {
        const char* name;
        Held before; // the step before, or what the supply holds at the run's first step
        SeqStep step;
        bool first;
    };
    const Case cases[] = {
        {"V up, I down", {500, 1000, true}, Step(1200, 100, true, 10), false},
        {"V down, I up", {1200, 100, true}, Step(500, 1000, true, 10), false},
        {"both up", {500, 100, true}, Step(1200, 1000, true, 10), false},
        {"both down", {1200, 1000, true}, Step(500, 100, true, 10), false},
        {"I down alone", {500, 1000, true}, Step(500, 100, true, 10), false},
        {"on to off, V up, I down", {500, 1000, true}, Step(1200, 100, false, 10), false},
        {"off to on, V up, I down", {500, 1000, false}, Step(1200, 100, true, 10), false},
        {"first step, output on, V up, I down", {500, 1000, true}, Step(1200, 100, true, 10), true},
        {"first step, output on, V down, I up", {1200, 100, true}, Step(500, 1000, true, 10), true},
        {"first step, output off", {1200, 3000, false}, Step(500, 1000, true, 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SeqStep before{c.before.cv, c.before.ma, c.before.out, 10, -1, -1};
        const std::vector<std::string> commands =
            c.first ? StepCommands(c.step, nullptr, &before) : StepCommands(c.step, &before);
        Held state = c.before;
        for (const std::string& command : commands) {
            state = After(state, command);
            EXPECT_TRUE(Allows(c.before, state) || Allows(Of(c.step), state)) << command;
        }
        EXPECT_EQ(state, Of(c.step));
    }
}

namespace {
// The sequencer on the real session over a fake line (tests/linebench.h).
struct FakePanel : LineBench {
    TSequencer seq{session};
    FakePanel()
    {
        session.AddAddOn([this](const PanelEvent& event) { seq.Take(event); });
    }
    void RunToEnd(std::int64_t limitMs = 24 * 3600 * 1000)
    {
        const std::int64_t end = Now() + limitMs;
        while (seq.Active() && Now() < end)
            Tick();
        RunFor(2000); // what the end sends
    }
};

struct Line : testing::Test, FakePanel {};
} // namespace

TEST_F(Line, EachStepSendsWhatDiffersInOrderNoneLost)
{
    const std::vector<SeqStep> steps = {Step(500, 100, true, 20), Step(500, 300, true, 20),
                                        Step(1200, 300, false, 20), Step(0, 0, true, 20)};
    ASSERT_FALSE(seq.Start(steps, 2, false).has_value());
    EXPECT_EQ(session.RunMark(), QStringLiteral("SEQ 1/4"));
    RunToEnd();
    using V = std::vector<std::string>;
    EXPECT_EQ(Sent(), (V{"VSET1:05.00", "ISET1:0.100", "OUT1", // step 1: all three
                         "ISET1:0.300",                        // 2
                         "OUT0", "VSET1:12.00",                // 3: off first
                         "ISET1:0.000", "VSET1:00.00", "OUT1", // 4: what lowers first
                         "VSET1:05.00", "ISET1:0.100",         // pass 2, step 1 after step 4
                         "ISET1:0.300", "OUT0", "VSET1:12.00", "ISET1:0.000", "VSET1:00.00", "OUT1",
                         "OUT0"})); // "At the end": off
    EXPECT_FALSE(session.RunActive());
    EXPECT_EQ(seq.StatusLine(), "Finished: 4 steps, 2 passes.");
    EXPECT_GT(session.readBacks, 0);
}

TEST_F(Line, NoDelayAddsUp)
{
    // 600 steps of 1 s, each with a new voltage: the last starts 599 s after the first.
    std::vector<SeqStep> steps;
    for (int k = 0; k < 600; ++k)
        steps.push_back(Step(100 + k % 2, 100, true, k == 0 ? 20 : 10)); // the first sends three
    const std::int64_t started = Now();
    ASSERT_FALSE(seq.Start(steps, 1, true).has_value());
    RunToEnd();
    const std::vector<std::int64_t> starts = line.first.Times("VSET1:"); // each step's first
    ASSERT_EQ(starts.size(), 600u);
    for (std::size_t k = 0; k < starts.size(); ++k)
        EXPECT_NEAR(double(starts[k] - started), double(StepOffsetMs(steps, int(k))), 500.0)
            << k + 1;
    EXPECT_EQ(Sent().back(), "VSET1:01.01"); // "keep the last step": no OUT0
}

TEST(SequencePlan, StepsTheLineCannotKeepAreRefused)
{
    // Each changed value costs about 0.5 s on the line, a cut-off 0.72 s of readings.
    struct Case {
        const char* name;
        std::vector<SeqStep> steps;
        int passes;
        int index, deciseconds; // -1: the plan is kept
    };
    const Case cases[] = {
        {"three changes in 1 s", {Step(100, 100, true, 10), Step(200, 200, false, 10)}, 1, 0, 15},
        {"one change a second", {Step(100, 100, true, 15), Step(200, 100, true, 10)}, 1, -1, 0},
        {"two changes in 1 s", {Step(100, 100, true, 15), Step(200, 200, true, 10)}, 1, -1, 0},
        {"a cut-off needs its readings",
         {Step(100, 100, true, 15), Step(200, 100, true, 10, 50)}, 1, 1, 13},
        {"the first step after the last", {Step(100, 100, true, 15), Step(200, 200, false, 15)},
         2, -1, 0},
        {"a later pass changes three", {Step(100, 100, true, 10, -1), Step(200, 200, false, 20)},
         0, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ShortStep> found = FirstShortStep(c.steps, c.passes);
        ASSERT_EQ(found.has_value(), c.index >= 0);
        if (found) {
            EXPECT_EQ(found->index, c.index);
            EXPECT_EQ(found->deciseconds, c.deciseconds);
        }
    }
}

TEST_F(Line, APlanTooShortIsRefusedWithItsStepAndDuration)
{
    std::vector<SeqStep> steps;
    for (int k = 0; k < 10; ++k)
        steps.push_back(Step(100 + k, 100 + k, k % 2 == 0, 20));
    steps[4].deciseconds = 10;
    EXPECT_EQ(seq.Start(steps, 1, false).value_or(""),
              "Step 5 is too short for the line: what it sends and reads takes about 1.5 s; give "
              "it at least that long.");
    EXPECT_FALSE(session.RunActive());
    steps[4].deciseconds = 15; // what it asked for: kept to the tenth
    ASSERT_FALSE(seq.Start(steps, 1, false).has_value());
    const std::int64_t started = Now();
    RunToEnd();
    const std::vector<std::int64_t> starts = line.first.Times("VSET1:"); // each step's
    ASSERT_EQ(starts.size(), 10u);
    for (std::size_t k = 0; k < starts.size(); ++k) // "off" steps send OUT0 before VSET1
        EXPECT_NEAR(double(starts[k] - started), double(StepOffsetMs(steps, int(k))), 700.0) << k;
}

TEST_F(Line, PauseStopsTheStepsClock)
{
    ASSERT_FALSE(seq.Start({Step(500, 100, true, 100), Step(600, 100, true, 100)}, 1, false)
                     .has_value());
    RunFor(3000);
    seq.Pause();
    EXPECT_EQ(seq.State(), SeqState::Paused);
    const std::int64_t paused = Now();
    RunFor(20000);
    EXPECT_EQ(seq.StepIndex(), 0);
    EXPECT_EQ(
        seq.StatusLine().rfind("Paused: step 1 of 2, pass 1 of 1, 00:07 left in the step", 0),
        0u)
        << seq.StatusLine();
    seq.Resume();
    const std::int64_t resumed = Now();
    RunFor(9000);
    std::int64_t second = -1;
    for (const auto& [t, c] : Log())
        if (c == "VSET1:06.00")
            second = t;
    ASSERT_GE(second, 0);
    // 10 s after Run plus the time spent paused.
    EXPECT_NEAR(double(second), 10000.0 + double(resumed - paused), 500.0);
}

TEST(SequenceRun, StopsItselfAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(FakePanel&)> act;
        const char* status;
        bool out0;
    };
    const Case cases[] = {
        {"hand",
         [](FakePanel& l) {
             l.seq.Take({PanelEvent::Kind::HandChange, {}, {}, {}});
         },
         "Stopped: changed by hand", true},
        {"port",
         [](FakePanel& l) {
             l.line.Lose(); // the next exchange finds the adapter gone
         },
         "Stopped: the connection to the supply was lost", false},
        {"silent", [](FakePanel& l) { l.line.options.silent = true; },
         "Stopped: the connection to the supply was lost", true},
        {"trip",
         [](FakePanel& l) {
             // 1.2 A wanted at 12 V: the limit holds, OCP trips.
             l.line.first.state.ocp = true;
             l.session.SetNextCommand("ISET1:0.200");
         },
         "Stopped: the supply switched its output off (protection tripped?)", true},
        {"user", [](FakePanel& l) { l.seq.Stop(); }, "Stopped.", true},
    };
    BoxWatcher boxes; // the lost line's error report
    for (const Case& c : cases) {
        FakePanel line; // a fresh bench each
        ASSERT_FALSE(line.seq.Start({Step(1200, 2000, true, 600)}, 0, false).has_value());
        line.RunFor(2000);
        const std::size_t before = line.Sent().size();
        c.act(line);
        line.RunFor(3000);
        EXPECT_FALSE(line.seq.Active()) << c.name;
        EXPECT_EQ(line.seq.StatusLine(), c.status) << c.name;
        EXPECT_FALSE(line.session.RunActive()) << c.name;
        const bool out0 = line.Sent().size() > before && line.Sent().back() == "OUT0";
        EXPECT_EQ(out0, c.out0) << c.name;
    }
}

// Stop at any moment with "keep the last step": the supply holds a step of
// the plan (the running one completed, or the one before it whole, or what it
// held before the run), and the status line names it.
TEST(SequenceRun, StopWithKeepLeavesAWholeStepAndSaysWhich)
{
    const std::vector<SeqStep> plan = {Step(500, 1000, true, 20), Step(1200, 100, true, 20),
                                       Step(300, 500, false, 20)};
    std::set<std::string> said;
    for (int ticks = 0; ticks < 40; ++ticks) {
        SCOPED_TRACE(ticks);
        FakePanel line;
        ASSERT_FALSE(line.seq.Start(plan, 1, true).has_value());
        for (int i = 0; i < ticks && line.seq.Active(); ++i)
            line.Tick();
        if (!line.seq.Active())
            break;
        line.seq.Stop();
        line.RunFor(3000);
        const Held held{line.Centivolts(), line.Milliamps(), line.Out()};
        const std::string status = line.seq.StatusLine();
        said.insert(status.substr(0, status.find('(')));
        if (status.find("what it held before the run") != std::string::npos) {
            EXPECT_EQ(held, Held{}) << status;
            continue;
        }
        const std::size_t at = status.find("keeps step ");
        ASSERT_NE(at, std::string::npos) << status;
        const int step = std::stoi(status.substr(at + 11));
        ASSERT_TRUE(step >= 1 && step <= 3) << status;
        EXPECT_EQ(held, Of(plan[std::size_t(step - 1)])) << status;
    }
    // Every kind of moment came by: before the first step, within a step, between steps.
    EXPECT_GE(said.size(), 3u);
}

// A status read never falls where it would hold up the next step: a change
// after quiet steps of every length around the status period (so that a read
// falls due just before the change), each step's command goes out within
// 0.15 s of its time on the run's own schedule, and the status is still read
// at least every 10 s.
TEST_F(Line, StatusReadsNeverHoldAStepUp)
{
    std::vector<SeqStep> steps = {Step(100, 100, true, 20)};
    std::map<std::string, int> stepOf; // a changing step by its voltage command
    for (int g = 0; g < 15; ++g) {
        stepOf["VSET1:0" + FormatSeqField(SeqColumn::Voltage, 101 + g)] = int(steps.size());
        steps.push_back(Step(101 + g, 100, true, 10));     // changes the voltage
        steps.push_back(Step(101 + g, 100, true, 76 + g)); // sends nothing: 7.6 to 9.0 s
    }
    const std::int64_t started = Now();
    ASSERT_FALSE(seq.Start(steps, 1, true).has_value());
    RunToEnd();
    std::size_t checked = 0;
    for (const auto& [t, c] : Log())
        if (const auto it = stepOf.find(c); it != stepOf.end()) {
            EXPECT_LE(t - started - StepOffsetMs(steps, it->second), 150)
                << "step " << it->second + 1;
            ++checked;
        }
    EXPECT_EQ(checked, 15u);
    ASSERT_GE(StatusTimes().size(), 10u);
    EXPECT_LE(LongestStatusGap(), 10000);
}

// The ramp's steps need the line's time: the first of an empty table sends
// all three values, later ones what changes.
TEST(SequenceRamp, TheShortestDurationTheLineCanKeep)
{
    RampSpec spec; // 0 V to 5 V at 1 A, 10 steps, on
    spec.endCentivolts = 500;
    spec.startMilliamps = spec.endMilliamps = 1000;
    spec.count = 10;
    const SeqStep on = Step(500, 1000, true, 10), off = Step(500, 1000, false, 10);
    EXPECT_EQ(RampMinDeciseconds(spec, nullptr), 15);
    EXPECT_EQ(RampMinDeciseconds(spec, &on), 10);  // 0 V after 5 V, then one value a step
    EXPECT_EQ(RampMinDeciseconds(spec, &off), 10); // the voltage and "OUT1"
    spec.endMilliamps = 100;
    EXPECT_EQ(RampMinDeciseconds(spec, &on), 10); // both values every step
    for (const SeqStep* before : {static_cast<const SeqStep*>(nullptr), &on, &off}) {
        spec.deciseconds = RampMinDeciseconds(spec, before);
        std::vector<SeqStep> plan;
        if (before)
            plan.push_back(Step(before->centivolts, before->milliamps, before->output, 30));
        const std::vector<SeqStep> ramp = Ramp(spec);
        plan.insert(plan.end(), ramp.begin(), ramp.end());
        EXPECT_FALSE(FirstShortStep(plan, 1).has_value());
    }
}

TEST_F(Line, StatusAtLeastEveryTenSeconds)
{
    ASSERT_FALSE(seq.Start({Step(500, 100, true, 1200)}, 1, false).has_value());
    RunFor(120000);
    ASSERT_GE(StatusTimes().size(), 12u);
    EXPECT_LE(LongestStatusGap(), 10000);
}

TEST_F(Line, ClosingSendsNothing)
{
    ASSERT_FALSE(seq.Start({Step(500, 100, true, 100), Step(600, 100, true, 100)}, 1, false)
                     .has_value());
    RunFor(500);
    session.Close(); // the panel's own "OUT0" goes out straight
    const std::size_t before = Sent().size();
    RunFor(15000);
    EXPECT_EQ(Sent().size(), before);
    EXPECT_FALSE(seq.Active());
}

TEST_F(Line, TheEndWithdrawsWhatWaitsAndGoesFirst)
{
    ASSERT_FALSE(seq.Start({Step(500, 100, true, 100)}, 1, false).has_value());
    // The first tick has sent VSET1; ISET1 waits in the second slot, OUT1 with the run.
    Tick();
    ASSERT_TRUE(session.nextCommand1.empty());
    ASSERT_FALSE(session.nextCommand2.empty());
    seq.Stop();
    RunFor(3000);
    using V = std::vector<std::string>;
    EXPECT_EQ(Sent(), (V{"VSET1:05.00", "OUT0"}));
}

TEST_F(Line, RefusesToStart)
{
    EXPECT_EQ(seq.Start({}, 1, false).value_or(""), "The table has no steps.");
    session.Timer1.setEnabled(false);
    EXPECT_NE(seq.Start({Step(1, 1, true, 20)}, 1, false).value_or("").find("Not connected"),
              std::string::npos);
    session.Timer1.setEnabled(true);
    ASSERT_TRUE(session.ClaimRun(QStringLiteral("I-V 1/3"))); // the curve tracer runs
    EXPECT_EQ(seq.Start({Step(1, 1, true, 20)}, 1, false).value_or(""),
              "Another automated run is active.");
    EXPECT_TRUE(Sent().empty());
}

// A cut-off ends its step after three readings past it; the rest of the
// schedule counts from the early end: step 2 runs its full 60 s.
TEST(SequenceRun, ACutOffEndsTheStepAfterThreeReadings)
{
    // 20 V wanted into 10 ohm at 1 A: the limit holds the output at 10 V.
    SeqStep charge = Step(2000, 1000, true, 600);
    charge.untilCentivolts = 900;
    SeqStep never = Step(2000, 1000, true, 600);
    never.untilCentivolts = 1000; // 10.00 V is not above 10.00 V
    struct Case {
        const char* name;
        SeqStep first, second;
        std::int64_t ended, stillSecond, third; // ms to run before each check
    };
    const Case cases[] = {
        // 5 V into 10 ohm: 0.5 A, below 0.6 A at once; 6 V: 0.6 A, never below 0.4 A.
        {"current below", Step(500, 1000, true, 600, 600), Step(600, 1000, true, 600, 400), 3000,
         55000, 5000},
        {"voltage above", charge, never, 4000, 50000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanel line;
        ASSERT_FALSE(
            line.seq.Start({c.first, c.second, Step(200, 1000, true, 100)}, 1, false).has_value());
        line.RunFor(c.ended);
        EXPECT_EQ(line.seq.StepIndex(), 1) << "step 1 ended early";
        EXPECT_NE(line.seq.StatusLine().find("(step 1 ended early)"), std::string::npos);
        line.RunFor(c.stillSecond);
        EXPECT_EQ(line.seq.StepIndex(), 1);
        line.RunFor(c.third);
        EXPECT_EQ(line.seq.StepIndex(), 2);
    }
}

TEST_F(Line, TheRunsExportHoldsOnlyAnsweredReadingsAndWhyAStepEnded)
{
    SeqStep first = Step(500, 1000, true, 600, 600); // 0.5 A: below 0.6 A at once
    ASSERT_FALSE(seq.Start({first, Step(700, 1000, true, 30)}, 1, false).has_value());
    // Until step 2 has a reading of its own (step 1 ends on its cut-off).
    for (int i = 0; i < 100 && (seq.RunRows().empty() || seq.RunRows().back().step != 2); ++i)
        Tick();
    line.options.silent = true; // three unanswered readings end the run
    RunFor(3000);
    ASSERT_FALSE(seq.Active());
    const std::vector<SeqRunRow>& rows = seq.RunRows();
    ASSERT_GE(rows.size(), 3u);
    int ended = 0;
    for (const SeqRunRow& r : rows) {
        EXPECT_TRUE(r.amps == 0.5 || r.amps == 0.7) << r.amps;
        if (!r.endedBy.empty()) {
            ++ended;
            EXPECT_EQ(r.endedBy, "current");
            EXPECT_EQ(r.step, 1);
        }
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(rows.back().step, 2);
    for (const SeqRunRow& r : rows) { // 10 ohm: a voltage of the step before would not fit
        if (r.volts) {
            EXPECT_DOUBLE_EQ(*r.volts / 10.0, r.amps) << r.step;
        }
    }
    const std::string csv = SequenceRunCsv(rows);
    EXPECT_EQ(csv.rfind(SequenceRunHeader, 0), 0u);
    SeqRunRow row;
    row.time = QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30, 123), Qt::OffsetFromUTC, 3600);
    row.elapsedMs = 1234;
    row.step = 3;
    row.pass = 2;
    row.set = Step(420, 1000, true, 10);
    row.amps = 0.5;
    EXPECT_EQ(SequenceRunCsv({row}), std::string(SequenceRunHeader) +
                                         "2026-12-16T10:20:30.123+01:00,1.234,3,2,4.20,1.000,1,,"
                                         "0.500,,,0.000000,0.000000,0.000000,0.000000\r\n");
    row.volts = 4.2;
    row.endedBy = "voltage";
    EXPECT_EQ(SequenceRunCsv({row}), std::string(SequenceRunHeader) +
                                         "2026-12-16T10:20:30.123+01:00,1.234,3,2,4.20,1.000,1,"
                                         "4.20,0.500,2.100,voltage,0.000000,0.000000,0.000000,"
                                         "0.000000\r\n");
}

TEST_F(Line, RunFromAStepAndNextStep)
{
    const std::vector<SeqStep> steps = {Step(100, 100, true, 20), Step(200, 200, true, 100),
                                        Step(300, 200, true, 100), Step(400, 200, true, 100)};
    ASSERT_FALSE(seq.Start(steps, 1, true, 1).has_value());
    EXPECT_EQ(session.RunMark(), QStringLiteral("SEQ 2/4"));
    RunFor(2000);
    using V = std::vector<std::string>;
    EXPECT_EQ(Sent(), (V{"VSET1:02.00", "ISET1:0.200", "OUT1"})); // the first sends all
    EXPECT_NE(seq.StatusLine().find("00:02 elapsed, 00:28 left in all"), std::string::npos)
        << seq.StatusLine(); // steps 2 to 4 only
    const std::int64_t pressed = Now();
    seq.NextStep();
    EXPECT_EQ(seq.StepIndex(), 2);
    RunFor(1000);
    EXPECT_EQ(Sent().back(), "VSET1:03.00");
    // The schedule moved up: step 4 follows 10 s after the press.
    RunFor(12000);
    std::int64_t fourth = -1;
    for (const auto& [t, c] : Log())
        if (c == "VSET1:04.00")
            fourth = t;
    EXPECT_NEAR(double(fourth - pressed), 10000.0, 600.0);
    EXPECT_EQ(seq.Start(steps, 1, true, 4).value_or(""), "A sequence runs already.");
    seq.Stop();
    EXPECT_EQ(seq.Start(steps, 1, true, 4).value_or(""), "There is no step 5.");
    ASSERT_FALSE(seq.Start(steps, 1, true, 2).has_value());
    RunFor(25000);
    EXPECT_EQ(seq.StatusLine(), "Finished: steps 3 to 4 of the first pass, 1 pass.");
    EXPECT_EQ(PlanMs(steps, 3).value_or(-1), 3 * 32000);
    EXPECT_FALSE(PlanMs(steps, 0).has_value()); // forever
}

// Charge and energy: the trapezoid over the answered readings of each step,
// nothing across a step's start; the run's sums are the steps' sums.
TEST_F(Line, ChargeAndEnergyFromTheAnsweredReadings)
{
    ASSERT_FALSE(
        seq.Start({Step(500, 1000, true, 50), Step(300, 1000, true, 50)}, 1, false).has_value());
    RunToEnd();
    const std::vector<SeqRunRow>& rows = seq.RunRows();
    ASSERT_GT(rows.size(), 10u);
    double ah = 0, wh = 0, stepAh = 0, stepWh = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SeqRunRow& r = rows[i];
        if (i > 0 && rows[i - 1].step == r.step) {
            const double hours = double(r.elapsedMs - rows[i - 1].elapsedMs) / 3.6e6;
            stepAh += (rows[i - 1].amps + r.amps) / 2 * hours;
            if (r.volts && rows[i - 1].volts)
                stepWh += (*rows[i - 1].volts * rows[i - 1].amps + *r.volts * r.amps) / 2 * hours;
        } else {
            ah += stepAh;
            wh += stepWh;
            stepAh = stepWh = 0;
        }
        EXPECT_NEAR(r.stepAh, stepAh, 1e-12) << i;
        EXPECT_NEAR(r.stepWh, stepWh, 1e-12) << i;
        EXPECT_NEAR(r.runAh, ah + stepAh, 1e-12) << i;
    }
    // The fake supply holds 0.5 A, then 0.3 A on 10 ohm: the charge is each
    // current over the span of its step's readings, and no more.
    std::map<int, std::pair<std::int64_t, std::int64_t>> span; // step: first, last row
    for (const SeqRunRow& r : rows) {
        auto it = span.try_emplace(r.step, r.elapsedMs, r.elapsedMs).first;
        it->second.second = r.elapsedMs;
    }
    ASSERT_EQ(span.size(), 2u);
    const double first = double(span[1].second - span[1].first) / 3.6e6;
    const double second = double(span[2].second - span[2].first) / 3.6e6;
    EXPECT_GT(first, 3.0 / 3600);
    EXPECT_NEAR(seq.ChargeAh(), 0.5 * first + 0.3 * second, 1e-12);
    EXPECT_LE(seq.EnergyWh(), 2.5 * first + 0.9 * second + 1e-12);
    EXPECT_GT(seq.EnergyWh(), 2.5 * first + 0.9 * second - 2.5 * 0.3 / 3600); // a reading's worth
    EXPECT_DOUBLE_EQ(seq.ChargeAh(), rows.back().runAh);
    const std::string csv = SequenceRunCsv(rows);
    EXPECT_NE(csv.find(",ended_by,step_charge_Ah,step_energy_Wh,charge_Ah,energy_Wh\r\n"),
              std::string::npos);
}

// A step that ends once its charge passes a value: 0.5 A on 10 ohm passes
// 0.2 mAh after about 1.44 s of readings.
TEST_F(Line, AStepEndsOnceItsChargePasses)
{
    SeqStep charge = Step(500, 1000, true, 600);
    charge.untilMilliampHours = 0; // shown as 0.000: any charge at all passes it
    SeqStep second = Step(500, 1000, true, 600);
    second.untilMilliampHours = 1; // 1 mAh: 7.2 s at 0.5 A
    ASSERT_FALSE(seq.Start({charge, second, Step(300, 1000, true, 20)}, 1, false).has_value());
    RunToEnd();
    const std::vector<SeqRunRow>& rows = seq.RunRows();
    std::map<int, const SeqRunRow*> last;
    for (const SeqRunRow& r : rows)
        last[r.step] = &r;
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[1]->endedBy, "charge");
    EXPECT_EQ(last[2]->endedBy, "charge");
    EXPECT_GT(last[2]->stepAh, 0.001);
    EXPECT_LT(last[2]->stepAh, 0.001 + 0.5 * 0.25 / 3600); // within a reading of the value
    EXPECT_LT(last[2]->elapsedMs - last[1]->elapsedMs, 12000);
}

// The run log after SIGKILL: the process that ran it is killed mid-run; the
// file holds the header and whole rows, every row that was written.
TEST(SequenceRunLog, WholeRowsAfterSigkill)
{
    TempDir dir;
    const std::string path = dir.File("run.csv");
    const std::string count = dir.File("count");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FakePanel line;
        int written = 0;
        TRunLog log(line.seq, {});
        const auto rowDone = line.seq.OnRowDone;
        line.seq.OnRowDone = [&](const SeqRunRow& row) {
            rowDone(row);
            ++written; // what has gone to the file so far, for the parent
            std::ofstream(count) << written;
        };
        if (log.Open(path))
            _exit(2);
        std::vector<SeqStep> steps;
        for (int k = 0; k < 1000; ++k)
            steps.push_back(Step(500 + k % 2, 1000, true, 20));
        if (line.seq.Start(steps, 0, false))
            _exit(3);
        for (;;)
            line.Tick();
    }
    int before = 0;
    WaitUntil([&] {
        std::ifstream in(count);
        in >> before;
        return before >= 300;
    });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(before, 300);
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.rfind(SequenceRunHeader, 0), 0u);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::istringstream in(text);
    std::string line;
    int rows = -1;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.back(), '\r');
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 14) << line;
        ++rows;
    }
    EXPECT_GE(rows, before);
}
