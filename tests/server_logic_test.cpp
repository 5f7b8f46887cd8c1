// The servers' logic without a socket: the control socket's language, its
// bounded lines and error queue, who owns a connection, the readings they hand
// on, the Prometheus text, and the command-line options.
#include "app/options.h"
#include "server/remote.h"
#include "measure/lastreadings.h"
#include "server/metrics.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// One line as a client may send it, with the full result the parser must give. The refusal's
// wording is not listed: the test only checks that there is some.
struct LineCase {
    const char* line;
    RemoteKind kind;
    const char* command; // Command: what the supply receives
    int error;           // Refused: the code
};

// The range applies to the rounded set-point: 30.994 becomes 30.99 and passes, while 30.996 would
// become 31.00 and is refused. A sign is part of a number, so -0 passes as zero, but -0.001 is
// refused as out of range. A bare *OPC is refused although *OPC? is answered.
const LineCase LineCases[] = {
    {"", RemoteKind::Nothing, "", 0},
    {"   ", RemoteKind::Nothing, "", 0},
    {"*IDN?", RemoteKind::Identity, "", 0},
    {"*idn?", RemoteKind::Identity, "", 0},
    {" VOUT1? ", RemoteKind::OutVoltage, "", 0},
    {"IOUT1?", RemoteKind::OutCurrent, "", 0},
    {"VSET1?", RemoteKind::SetVoltage, "", 0},
    {"ISET1?", RemoteKind::SetCurrent, "", 0},
    {"STATUS?", RemoteKind::Status, "", 0},
    {"SYST:ERR?", RemoteKind::NextError, "", 0},
    {"system:error:next?", RemoteKind::NextError, "", 0},
    {"*CLS", RemoteKind::ClearErrors, "", 0},
    {"*OPC?", RemoteKind::Complete, "", 0},
    {"*opc?", RemoteKind::Complete, "", 0},
    {"*WAI", RemoteKind::Wait, "", 0},
    {"*OPC", RemoteKind::Refused, "", remote_error::Undefined},
    {"OUT1", RemoteKind::Command, "OUT1", 0},
    {"out0", RemoteKind::Command, "OUT0", 0},
    {"OCP1", RemoteKind::Command, "OCP1", 0},
    {"OVP0", RemoteKind::Command, "OVP0", 0},
    // Set-points in the supply's layout, whatever the client wrote.
    {"VSET1:12.34", RemoteKind::Command, "VSET1:12.34", 0},
    {"VSET1:5", RemoteKind::Command, "VSET1:05.00", 0},
    {"vset1:0.5", RemoteKind::Command, "VSET1:00.50", 0},
    {"VSET1:.25", RemoteKind::Command, "VSET1:00.25", 0},
    {"VSET1:1.005", RemoteKind::Command, "VSET1:01.01", 0}, // rounded to the supply's 10 mV
    {"VSET1:30.99", RemoteKind::Command, "VSET1:30.99", 0},
    {"VSET1:30.994", RemoteKind::Command, "VSET1:30.99", 0},
    {"ISET1:1.5", RemoteKind::Command, "ISET1:1.500", 0},
    {"ISET1:5.099", RemoteKind::Command, "ISET1:5.099", 0},
    {"ISET1:0", RemoteKind::Command, "ISET1:0.000", 0},
    // Outside the sliders' range: refused, never clamped.
    {"VSET1:31", RemoteKind::Refused, "", remote_error::OutOfRange},
    {"VSET1:30.996", RemoteKind::Refused, "", remote_error::OutOfRange},
    {"ISET1:5.1", RemoteKind::Refused, "", remote_error::OutOfRange},
    {"VSET1:99999999", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:-1", RemoteKind::Refused, "", remote_error::OutOfRange},
    {"ISET1:-0.001", RemoteKind::Refused, "", remote_error::OutOfRange},
    {"VSET1:+5", RemoteKind::Command, "VSET1:05.00", 0},
    {"VSET1:-0", RemoteKind::Command, "VSET1:00.00", 0},
    {"VSET1:-", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:--1", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:1e1", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:1.2.3", RemoteKind::Refused, "", remote_error::Syntax},
    {"VSET1:1,5", RemoteKind::Refused, "", remote_error::Syntax},
    // Not a command of the supply, or one the panel does not pass on.
    {"OUT2", RemoteKind::Refused, "", remote_error::Undefined},
    {"OUT1;OUT0", RemoteKind::Refused, "", remote_error::Undefined},
    {"BEEP1", RemoteKind::Refused, "", remote_error::Undefined},
    {"VSET2:1.00", RemoteKind::Refused, "", remote_error::Undefined},
    {"*RST", RemoteKind::Refused, "", remote_error::Undefined},
};
} // namespace

TEST(RemoteLanguage, LinesBecomeCommandsQueriesOrErrors)
{
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.line);
        const RemoteRequest r = ParseRemoteLine(c.line);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.error, c.error);
        // A refusal must carry a text for the client and anything else must not; comparing the two
        // conditions checks both directions in one line.
        EXPECT_EQ(r.text.empty(), c.error == 0);
    }
}

// Volts have two digits before the point and two after, amps one and three, the same widths as in
// the set-point commands above. The leading zero matters: 5.0 V is sent as 05.00.
TEST(RemoteLanguage, ReadingRepliesKeepTheSuppliesLayout)
{
    EXPECT_EQ(VoltageReply(12.01), "12.01");
    EXPECT_EQ(VoltageReply(5.0), "05.00");
    EXPECT_EQ(VoltageReply(0.0), "00.00");
    EXPECT_EQ(CurrentReply(1.201), "1.201");
    EXPECT_EQ(CurrentReply(0.05), "0.050");
}

TEST(RemoteLanguage, TheErrorQueueIsOldestFirstAndBounded)
{
    ErrorQueue queue;
    // An empty queue still answers, with code 0, so a client can read errors in a loop until it
    // meets that reply.
    EXPECT_EQ(PopError(queue), "0,\"No error\"");
    PushError(queue, -222, "Data out of range");
    // The reply puts the text between double quotes, so quotes inside it come out as single ones;
    // otherwise the client would see the string end early.
    PushError(queue, -113, "a \"quoted\" word");
    EXPECT_EQ(PopError(queue), "-222,\"Data out of range\"");
    EXPECT_EQ(PopError(queue), "-113,\"a 'quoted' word\"");
    EXPECT_EQ(PopError(queue), "0,\"No error\"");
    // Forty errors, codes -100 down to -139, are more than the queue holds. The oldest stay, and
    // the last place holds the overflow mark instead of an error, so the size never passes
    // MaxErrors.
    for (int i = 0; i < 40; ++i)
        PushError(queue, -100 - i, "x");
    EXPECT_EQ(queue.size(), MaxErrors);
    EXPECT_EQ(queue.front(), "-100,\"x\"");
    EXPECT_EQ(queue.back(), "-350,\"Queue overflow\"");
}

// The caller keeps pending and skipping between calls: pending holds bytes not yet used, and
// skipping says that the rest of a refused line is still to come. Each call takes at most one line
// from the front, so a caller repeats it until it returns None.
TEST(RemoteLanguage, LinesAreSplitAndBounded)
{
    // Both line ends occur here, CR LF and a lone LF, and then a line whose end has not arrived
    // yet.
    std::string pending = "*IDN?\r\nVOUT1?\nIOU";
    bool skipping = false;
    std::string line;
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::Line);
    EXPECT_EQ(line, "*IDN?");
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::Line);
    EXPECT_EQ(line, "VOUT1?");
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::None);
    // The unfinished piece has to stay in pending, since the next bytes received are added to it
    // to complete the line.
    EXPECT_EQ(pending, "IOU");

    // An endless line: refused once, its bytes dropped as they come, up to its LF.
    pending = std::string(MaxRemoteLine + 1, 'A');
    // One byte over the limit and no LF in sight: the refusal comes now, without waiting for the
    // end, so that pending cannot grow with the line.
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::TooLong);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(skipping);
    pending = std::string(400, 'B');
    // Still the same refused line, so there is no second TooLong; the client gets one error for
    // one line, however many pieces it came in.
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::None);
    EXPECT_TRUE(pending.empty());
    pending = "BBB\nOUT0\n";
    // BBB is the tail of the refused line. One call drops it with its LF, clears skipping and goes
    // on to return OUT0, so the first good line after a long one is not lost.
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::Line);
    EXPECT_EQ(line, "OUT0");
    EXPECT_FALSE(skipping);

    // A long line that arrived whole is refused too; the next one is taken.
    pending = std::string(MaxRemoteLine + 1, 'C') + "\nOUT1\n";
    // The LF is already in the buffer here, so nothing is left to skip: the refusal uses up the
    // whole line, and the next call starts at OUT1.
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::TooLong);
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::Line);
    EXPECT_EQ(line, "OUT1");
    // The longest line taken, its CR not counted.
    pending = std::string(MaxRemoteLine, 'D') + "\r\n";
    // The buffer holds MaxRemoteLine + 2 bytes up to and including the LF, yet the line passes:
    // the limit is on the text without its CR and LF.
    EXPECT_EQ(TakeLine(pending, skipping, line), LineTake::Line);
    EXPECT_EQ(line.size(), MaxRemoteLine);
}

TEST(RemoteLanguage, AGoneClientLeavesTheLastOfEachSettingInOrder)
{
    // The commands a client sent, and those that must be left of them, in order.
    struct Case {
        std::vector<std::string> sent, left;
    };
    // A command replaces the earlier one for the same setting and moves to the end. In the third
    // case VSET1:06.00 removes VSET1:05.00 and lands after ISET1:1.000, then OUT0 removes OUT1 and
    // comes last. OUT1 and OUT0 are one setting, as are OCP1 and OCP0, but OCP and OVP are
    // separate.
    const Case cases[] = {
        {{}, {}},
        {{"VSET1:01.00", "VSET1:02.00", "VSET1:03.00"}, {"VSET1:03.00"}},
        // The output switched off last stays last.
        {{"OUT1", "VSET1:05.00", "ISET1:1.000", "VSET1:06.00", "OUT0"},
         {"ISET1:1.000", "VSET1:06.00", "OUT0"}},
        {{"OUT0", "VSET1:05.00", "OUT1"}, {"VSET1:05.00", "OUT1"}},
        {{"OCP1", "OVP1", "OCP0", "ISET1:0.100", "ISET1:0.200"}, {"OVP1", "OCP0", "ISET1:0.200"}},
    };
    for (const Case& c : cases) {
        CommandTail tail;
        // Repeating the sequence must leave the same tail as one pass, as each command pushes out
        // its own predecessor from the round before.
        for (int round = 0; round < 100; ++round) // a flood holds no more than its settings
            for (const std::string& command : c.sent)
                tail.Add(command);
        EXPECT_EQ(tail.Commands(), c.left);
    }
}

TEST(RemoteOwner, TheClientsEndIsFoundInTheKernelsTable)
{
    const unsigned char v4[4] = {127, 0, 0, 1};
    // The kernel prints an address as 32-bit words in the machine's byte order, so on a
    // little-endian machine the four bytes appear reversed. The port is plain hexadecimal: 5025 is
    // 13A1.
    EXPECT_EQ(ProcNetEndpoint(v4, 4, 5025), "0100007F:13A1");
    unsigned char v6[16] = {};
    v6[15] = 1;
    // The reversal is done word by word and not over all 16 bytes: the final 1 becomes 01000000 in
    // the last group, and the first three groups stay zero.
    EXPECT_EQ(ProcNetEndpoint(v6, 16, 80), "00000000000000000000000001000000:0050");

    // Row 0 is the listening socket (state 0A); rows 1 and 2 are the two ends of one connection,
    // with local and remote swapped. Only the order of the addresses tells the client's row, uid
    // 65534, from the server's, uid 0.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:13A1 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0  "
        "      0 1001 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:13A1 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0  "
        "      0 1002 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:D431 0100007F:13A1 01 00000000:00000000 00:00000000 00000000 65534  "
        "      0 1003 1 0000000000000000 20 4 30 10 -1\n";
    // The client's end: its own port local, ours remote; its owner and state.
    struct Case {
        const char *local, *remote;
        std::optional<unsigned> uid, state;
    };
    // Hex digits match in either case. The third row asks for the server's end and must get uid 0,
    // which shows that the order of the two addresses counts.
    const Case cases[] = {
        {"0100007F:D431", "0100007F:13A1", 65534u, Established},
        {"0100007f:d431", "0100007f:13a1", 65534u, Established},
        {"0100007F:13A1", "0100007F:D431", 0u, Established},
        {"0100007F:D433", "0100007F:13A1", 1000u, 4u}, // FIN_WAIT1: it has closed
        // Closed and gone: the kernel keeps its addresses and time, no owner.
        {"0100007F:9CE8", "0100007F:13A1", std::nullopt, 5u},
        {"0100007F:D432", "0100007F:13A1", std::nullopt, std::nullopt},
    };
    // The row in state 05 has 0 in its uid column although no one owns it any more. It must be
    // reported without an owner, or a client that has gone would pass for root.
    const std::string closing =
        "   3: 0100007F:D433 0100007F:13A1 04 00000000:00000000 00:00000000 00000000  1000  "
        "      0 1004 1 0000000000000000 20 4 30 10 -1\n"
        "   4: 0100007F:9CE8 0100007F:13A1 05 00000000:00000000 03:00001756 00000000     0  "
        "      0 0 3 00000000627401f9\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        const std::optional<SocketRow> row = FindSocket(table + closing, c.local, c.remote);
        // A missing row and a row without an owner both give no uid here; the state on the next
        // line tells them apart.
        EXPECT_EQ(row ? row->uid : std::nullopt, c.uid);
        EXPECT_EQ(row ? std::optional(row->state) : std::nullopt, c.state);
    }
    EXPECT_EQ(FindSocket("", "0100007F:D431", "0100007F:13A1"), std::nullopt);
}

namespace {
// Builds an event with only the fields a case needs; a reading left without its value or status
// stands for a read the supply did not answer.
PanelEvent Event(PanelEvent::Kind kind, std::optional<double> value = {},
                 std::optional<unsigned char> status = {}, std::string text = {})
{
    return {kind, value, status, std::move(text)};
}
} // namespace

TEST(LastReadings, OnlyAnsweredValuesOfThePresentConnection)
{
    using Kind = PanelEvent::Kind;
    LastReadings last;
    FollowReadings(last, Event(Kind::Voltage, 12.01));
    FollowReadings(last, Event(Kind::Current, 1.201));
    FollowReadings(last, Event(Kind::Status, {}, 0x40));
    FollowReadings(last, Event(Kind::SetVoltage, {}, {}, "12.01"));
    FollowReadings(last, Event(Kind::SetCurrent, {}, {}, "2.000"));
    EXPECT_EQ(last.volts, 12.01);
    EXPECT_EQ(last.amps, 1.201);
    EXPECT_EQ(last.status, 0x40);
    EXPECT_EQ(last.setVoltage, "12.01");
    // Five events brought something, but the count is 2: it is not a count of all events followed.
    EXPECT_EQ(last.answered, 2u);

    // A silence takes the value away, it does not keep the old one.
    FollowReadings(last, Event(Kind::Voltage));
    FollowReadings(last, Event(Kind::Status));
    // 1.2 is not in the supply's layout, which would be 1.200, so the set-point is emptied;
    // neither the odd text nor the former 2.000 is kept.
    FollowReadings(last, Event(Kind::SetCurrent, {}, {}, "1.2"));
    EXPECT_EQ(last.volts, std::nullopt);
    EXPECT_EQ(last.status, std::nullopt);
    EXPECT_EQ(last.setCurrent, "");
    EXPECT_EQ(last.unanswered, 2u);

    // The current and the set voltage had no silence of their own above, so it is the
    // disconnection that has to clear them.
    FollowReadings(last, Event(Kind::Disconnected));
    EXPECT_EQ(last.amps, std::nullopt);
    EXPECT_EQ(last.setVoltage, "");
    EXPECT_EQ(last.answered, 2u); // counters never fall
}

TEST(Metrics, TheExpositionHasNoValueTheSupplyDidNotSend)
{
    using Kind = PanelEvent::Kind;
    LastReadings last;
    // The identity has quotes and a lone byte B5, which is not valid UTF-8. In the label the
    // quotes must be escaped and the byte written as C2 B5, or a scraper could not read the text.
    MetricsPanel panel{true, "KORAD KA3005P \"V2.0\"\xB5", "/dev/ttyUSB0"};
    FollowReadings(last, Event(Kind::Voltage, 12.01));
    FollowReadings(last, Event(Kind::Current, 1.201));
    FollowReadings(last, Event(Kind::Status, {}, 0x40));
    FollowReadings(last, Event(Kind::SetVoltage, {}, {}, "12.01"));
    FollowReadings(last, Event(Kind::SetCurrent, {}, {}, "2.000"));
    std::string text = MetricsText(last, panel);
    // Power is the product of the two readings, 12.01 * 1.201 = 14.42401. The set current arrives
    // as 2.000 and is served as the number 2. Status 40 hex means the output is on. The newline
    // closing each sample keeps a longer number from matching.
    for (const char* sample :
         {"ka3005p_connected 1\n",
          "ka3005p_info{identity=\"KORAD KA3005P \\\"V2.0\\\"\xC2\xB5\",port=\"/dev/ttyUSB0\"} 1\n",
          "ka3005p_voltage_volts 12.01\n", "ka3005p_current_amperes 1.201\n",
          "ka3005p_power_watts 14.42401\n", "ka3005p_set_voltage_volts 12.01\n",
          "ka3005p_set_current_amperes 2\n", "ka3005p_output_on 1\n", "ka3005p_readings_total 2\n",
          "ka3005p_unanswered_total 0\n", "# TYPE ka3005p_readings_total counter\n",
          "# TYPE ka3005p_voltage_volts gauge\n"})
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;

    // Unanswered: the series is absent, and so is the power made from it.
    FollowReadings(last, Event(Kind::Voltage));
    text = MetricsText(last, panel);
    // The leading newline ties the search to the start of a sample line; the bare name also occurs
    // in the # TYPE lines.
    EXPECT_EQ(text.find("\nka3005p_voltage_volts "), std::string::npos) << text;
    EXPECT_EQ(text.find("\nka3005p_power_watts "), std::string::npos);
    EXPECT_NE(text.find("\nka3005p_current_amperes 1.201\n"), std::string::npos);
    EXPECT_NE(text.find("\nka3005p_unanswered_total 1\n"), std::string::npos);

    // Not connected: only the connection and the counters.
    panel.connected = false;
    // No Disconnected event was followed, so last still holds the current, the status and the
    // set-points: the panel's flag alone must keep them out.
    text = MetricsText(last, panel);
    for (const char* name : {"info{", "current_amperes ", "set_voltage_volts ", "output_on "})
        EXPECT_EQ(text.find(std::string("\nka3005p_") + name), std::string::npos) << name;
    EXPECT_NE(text.find("\nka3005p_connected 0\n"), std::string::npos);
}

TEST(Metrics, TheStatusAgeIsThatOfTheStatusServed)
{
    using Kind = PanelEvent::Kind;
    LastReadings last;
    MetricsPanel panel{true, "KORAD", "/dev/ttyUSB0"};
    // Sets the panel's clock relative to the moment the status was stamped, so the age is exact
    // and needs no waiting, and returns the served number as text, or none if the series is
    // absent.
    const auto age = [&](std::chrono::milliseconds later) {
        panel.now = *last.statusAt + later;
        const std::string text = MetricsText(last, panel);
        const std::string name = "\nka3005p_status_age_seconds ";
        const std::size_t at = text.find(name);
        if (at == std::string::npos)
            return std::string("none");
        const std::size_t from = at + name.size();
        return text.substr(from, text.find('\n', from) - from);
    };
    FollowReadings(last, Event(Kind::Status, {}, 0x40));
    EXPECT_EQ(age(std::chrono::milliseconds(2500)), "2.500");
    EXPECT_EQ(age(std::chrono::milliseconds(-5)), "0.000"); // never negative
    // An unanswered read leaves no status, and so no age to serve.
    FollowReadings(last, Event(Kind::Status));
    EXPECT_EQ(age(std::chrono::milliseconds(100)), "none");
    // A fresh status is stored again, so only the lost connection can be why the next age is
    // missing.
    FollowReadings(last, Event(Kind::Status, {}, 0x00));
    panel.connected = false;
    EXPECT_EQ(age(std::chrono::milliseconds(100)), "none");
    FollowReadings(last, Event(Kind::Disconnected));
    EXPECT_EQ(last.statusAt, std::nullopt);
}

TEST(Options, TheCommandLine)
{
    // What a command line must give; port comes last with a default, so that rows without it can
    // leave it out.
    struct Case {
        std::vector<const char*> args;
        std::optional<std::uint16_t> remote, metrics;
        bool error;
        std::optional<std::string> port = {};
    };
    // Ports run from 1 to 65535. Qt's own options pass without error. An option given twice is an
    // error, though the later value is stored. A --port without a value leaves an empty string,
    // not an absent one, beside the error.
    const Case cases[] = {
        {{"p"}, {}, {}, false},
        {{"p", "--remote", "5025"}, 5025, {}, false},
        {{"p", "--remote=5025", "--metrics", "9105"}, 5025, 9105, false},
        {{"p", "-platform", "offscreen", "--metrics=1"}, {}, 1, false},
        {{"p", "--remote"}, {}, {}, true},
        {{"p", "--remote", "0"}, {}, {}, true},
        {{"p", "--remote", "65536"}, {}, {}, true},
        {{"p", "--metrics", "-1"}, {}, {}, true},
        {{"p", "--remote", "50x"}, {}, {}, true},
        {{"p", "--remoteness"}, {}, {}, true}, // not an option of ours, nor of Qt's
        {{"p", "-style", "fusion", "--help"}, {}, {}, false},
        {{"p", "--remote", "5025", "--remote=5026"}, 5026, {}, true}, // which one was meant?
        {{"p", "--metrics=9105", "--remote", "1", "--metrics", "9106"}, 1, 9106, true},
        {{"p", "--port", "/dev/ttyUSB0"}, {}, {}, false, "/dev/ttyUSB0"},
        {{"p", "--port=ttyUSB1", "--remote", "5025"}, 5025, {}, false, "ttyUSB1"},
        {{"p", "--port", "a b%/..", "-style", "fusion"}, {}, {}, false, "a b%/.."},
        {{"p", "--port"}, {}, {}, true, ""},
        {{"p", "--port="}, {}, {}, true, ""},
        {{"p", "--port", "a", "--port", "b"}, {}, {}, true, "b"}, // which one was meant?
        {{"p", "--ports", "a"}, {}, {}, true},
    };
    for (const Case& c : cases) {
        // The vector has no null pointer at its end as a real argv has, so the parser must go by
        // the count alone.
        const PanelOptions o = ParseOptions(int(c.args.size()), c.args.data());
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(o.remote, c.remote);
        EXPECT_EQ(o.metrics, c.metrics);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(!o.error.empty(), c.error);
    }
}
