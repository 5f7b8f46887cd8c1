/*
 * Handles the text side of remote control without touching the supply itself. TakeLine cuts
 * received bytes into lines, and ParseRemoteLine turns a line into a query, a checked command or a
 * refusal whose code and text suit PushError. The reply functions format values the same way as
 * set-points. The rest finds a connection's row in the kernel's socket table and keeps the latest
 * command of each setting.
 */
#include "server/remote.h"

#include "control/commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {
std::string Upper(std::string_view text)
{
    std::string upper(text);
    // toupper is undefined for negative values other than EOF, hence the cast.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A plain decimal number ("5", "12.5", ".25") in units of 10^-decimals, the
// further digits rounded half up; nothing for anything else or a huge value.
std::optional<long> ParseFixed(std::string_view text, int decimals)
{
    // With decimals 2, "12.345" gives whole 12, fraction 34 and roundUp, so 1235.
    long whole = 0, fraction = 0;
    int digits = 0, places = 0;
    bool point = false, roundUp = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point also ends here. digits counts both sides of the point: seven pass and an
        // eighth is refused, which bounds whole.
        if (c < '0' || c > '9' || digits > 6)
            return std::nullopt;
        ++digits;
        if (!point)
            whole = whole * 10 + (c - '0');
        else if (places < decimals) {
            fraction = fraction * 10 + (c - '0');
            ++places;
        } else if (places++ == decimals)
            roundUp = c >= '5';
    }
    if (digits == 0)
        return std::nullopt;
    // Pads a short fraction to full places: ".5" with decimals 3 becomes 500.
    for (; places < decimals; ++places)
        fraction *= 10;
    long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    return whole * scale + fraction + (roundUp ? 1 : 0);
}

RemoteRequest Refused(int code, std::string text)
{
    return {RemoteKind::Refused, {}, code, std::move(text)};
}

RemoteRequest SetPoint(std::string_view name, std::string_view value, bool volts)
{
    std::string_view number = Trimmed(value);
    const bool negative = !number.empty() && number[0] == '-';
    if (!number.empty() && (number[0] == '-' || number[0] == '+'))
        number.remove_prefix(1);
    const std::optional<long> units = ParseFixed(number, volts ? 2 : 3);
    if (!units)
        return Refused(remote_error::Syntax,
                       "Syntax error; " + std::string(name) + " takes a plain decimal number");
    // The test is on rounded units: for volts "-0.004" counts as 0 and passes, while "-0.005"
    // rounds to 1 and is refused.
    if ((negative && *units > 0) || *units > (volts ? MaxCentivolts : MaxMilliamps))
        return Refused(remote_error::OutOfRange,
                       volts ? "Data out of range; VSET1 takes 0 to 30.99 V"
                             : "Data out of range; ISET1 takes 0 to 5.099 A");
    const int n = int(*units);
    return {RemoteKind::Command,
            volts ? cmd::VoltagePrefix + VoltageText(n / 100, n % 100)
                  : cmd::CurrentPrefix + CurrentText(n / 100, n % 100),
            0,
            {}};
}
} // namespace

RemoteRequest ParseRemoteLine(std::string_view line)
{
    const std::string_view text = Trimmed(line);
    if (text.empty())
        return {};
    const std::string upper = Upper(text);
    struct Query {
        const char* name;
        RemoteKind kind;
    };
    static constexpr Query queries[] = {
        {"*IDN?", RemoteKind::Identity},           {"VSET1?", RemoteKind::SetVoltage},
        {"ISET1?", RemoteKind::SetCurrent},        {"VOUT1?", RemoteKind::OutVoltage},
        {"IOUT1?", RemoteKind::OutCurrent},        {"STATUS?", RemoteKind::Status},
        {"SYST:ERR?", RemoteKind::NextError},      {"SYSTEM:ERROR?", RemoteKind::NextError},
        {"SYST:ERR:NEXT?", RemoteKind::NextError}, {"SYSTEM:ERROR:NEXT?", RemoteKind::NextError},
        {"*CLS", RemoteKind::ClearErrors},         {"*OPC?", RemoteKind::Complete},
        {"*WAI", RemoteKind::Wait},
    };
    for (const Query& q : queries)
        if (upper == q.name)
            return {q.kind, {}, 0, {}};
    // The request carries the upper-case literal, not the client's spelling.
    for (const char* name : {"OUT0", "OUT1", "OCP0", "OCP1", "OVP0", "OVP1"})
        if (upper == name)
            return {RemoteKind::Command, name, 0, {}};
    // substr(6) relies on the prefix being six characters long.
    if (upper.rfind(cmd::VoltagePrefix, 0) == 0)
        return SetPoint("VSET1", text.substr(6), true);
    if (upper.rfind(cmd::CurrentPrefix, 0) == 0)
        return SetPoint("ISET1", text.substr(6), false);
    return Refused(remote_error::Undefined, "Undefined header; not a command of the supply");
}

std::string VoltageReply(double volts)
{
    // Rounds rather than truncates: 4.18 * 100 may fall just below 418, and a cut would then give
    // 4.17.
    const long n = std::lround(volts * 100);
    return VoltageText(int(n / 100), int(n % 100));
}

std::string CurrentReply(double amps)
{
    const long n = std::lround(amps * 1000);
    return CurrentText(int(n / 100), int(n % 100));
}

void PushError(ErrorQueue& queue, int code, std::string_view text)
{
    std::string entry = std::to_string(code) + ",\"";
    // A double quote inside text would end the quoted string early, so it becomes a single quote.
    for (const char c : text)
        entry += c == '"' ? '\'' : c;
    entry += '"';
    // When the queue is full the newest entry gives way to the overflow mark, so the oldest errors
    // survive.
    if (queue.size() < MaxErrors)
        queue.push_back(std::move(entry));
    else
        queue.back() = std::to_string(remote_error::Overflow) + ",\"Queue overflow\"";
}

std::string PopError(ErrorQueue& queue)
{
    if (queue.empty())
        return "0,\"No error\"";
    std::string entry = std::move(queue.front());
    queue.pop_front();
    return entry;
}

// One call takes at most one line, so a caller repeats it until None. skipping must live as long
// as pending: it remembers between calls that the rest of an overlong line is still to be dropped.
LineTake TakeLine(std::string& pending, bool& skipping, std::string& line)
{
    const std::size_t end = pending.find('\n');
    if (skipping) {
        if (end == std::string::npos) {
            pending.clear();
            return LineTake::None;
        }
        pending.erase(0, end + 1);
        skipping = false;
        return TakeLine(pending, skipping, line);
    }
    if (end == std::string::npos) {
        if (pending.size() <= MaxRemoteLine)
            return LineTake::None;
        // TooLong is reported once, here; the remainder up to the line feed is then dropped
        // silently, and pending does not pile up.
        pending.clear();
        skipping = true;
        return LineTake::TooLong;
    }
    std::size_t length = end;
    if (length > 0 && pending[length - 1] == '\r')
        --length;
    if (length > MaxRemoteLine) {
        pending.erase(0, end + 1);
        return LineTake::TooLong;
    }
    line.assign(pending, 0, length);
    pending.erase(0, end + 1);
    return LineTake::Line;
}

std::string ProcNetEndpoint(const unsigned char* address, std::size_t length, std::uint16_t port)
{
    std::string text;
    char hex[8];
    for (std::size_t word = 0; word + 4 <= length; word += 4)
        for (std::size_t i = 4; i-- > 0;) {
            std::snprintf(hex, sizeof hex, "%02X", address[word + i]);
            text += hex;
        }
    std::snprintf(hex, sizeof hex, ":%04X", unsigned(port));
    return text + hex;
}

std::optional<SocketRow> FindSocket(std::string_view table, std::string_view local,
                                    std::string_view remote)
{
    std::istringstream in{std::string(table)};
    std::string row;
    std::getline(in, row); // the heading
    const std::string wantLocal = Upper(local), wantRemote = Upper(remote);
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        std::string slot, l, r, queues, timer, retransmits;
        unsigned state = 0, uid = 0;
        // The state is read as hexadecimal and the uid as decimal; a row that does not parse is
        // passed over.
        if (!(fields >> slot >> l >> r >> std::hex >> state >> std::dec >> queues >> timer >>
              retransmits >> uid))
            continue;
        if (Upper(l) != wantLocal || Upper(r) != wantRemote)
            continue;
        // Timer 03 marks TIME_WAIT, where the kernel prints uid 0 whoever owned the socket. No uid
        // is returned, or it would read as root.
        if (timer.rfind("03:", 0) == 0)
            return SocketRow{std::nullopt, state};
        return SocketRow{uid, state};
    }
    return std::nullopt;
}

void CommandTail::Add(const std::string& command)
{
    // "VSE", "ISE", "OUT", "OCP", "OVP": one setting each.
    const std::string_view setting = std::string_view(command).substr(0, 3);
    // Erasing before appending leaves one command per setting, ordered by latest use: VSET1:05.00,
    // OUT1, VSET1:06.00 ends as OUT1, VSET1:06.00. setting points into command, so command must
    // not be an element of commands_.
    std::erase_if(commands_, [&](const std::string& c) { return c.rfind(setting, 0) == 0; });
    commands_.push_back(command);
}
