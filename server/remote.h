// The control socket's language, without a socket: one line of a client into a
// command for the supply or a query, the error queue an instrument keeps, the
// splitting of the byte stream into bounded lines, and who owns a loopback
// connection. The language is the supply's own ("VSET1:12.00", "VOUT1?"), so
// a script written for the supply works unchanged through the panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class RemoteKind {
    Nothing,     // an empty line
    Command,     // goes to the supply through the panel's queue: `command`
    Identity,    // *IDN?
    SetVoltage,  // VSET1?
    SetCurrent,  // ISET1?
    OutVoltage,  // VOUT1?
    OutCurrent,  // IOUT1?
    Status,      // STATUS?
    NextError,   // SYST:ERR?
    ClearErrors, // *CLS
    Complete,    // *OPC?: "1" once the connection's commands are carried out and measured after
    Wait,        // *WAI: the same, without a reply
    Refused,     // not taken: `error` and `text` go into the error queue
};

struct RemoteRequest {
    RemoteKind kind = RemoteKind::Nothing;
    std::string command; // Command: the bytes the supply receives ("VSET1:05.00")
    int error = 0;
    std::string text;
};

// The errors a client may find in its queue, with the codes instruments use.
namespace remote_error {
inline constexpr int Syntax = -102;
inline constexpr int Undefined = -113;
inline constexpr int RunActive = -221;
inline constexpr int OutOfRange = -222;
inline constexpr int TooLong = -223;
inline constexpr int NoAnswer = -230;
inline constexpr int NotConnected = -241;
inline constexpr int Overflow = -350;
} // namespace remote_error

// One line, without its line end. Names are taken in any case; a set-point
// value is a plain decimal number (a sign allowed), rounded to the supply's
// step (10 mV, 1 mA) and refused when it lies outside the sliders' range.
RemoteRequest ParseRemoteLine(std::string_view line);

// The replies to the reading queries, in the supply's own layouts: "05.00", "1.234".
std::string VoltageReply(double volts);
std::string CurrentReply(double amps);

// The error queue of one connection: oldest first, at most MaxErrors; when it
// is full, its last entry becomes the overflow error.
using ErrorQueue = std::deque<std::string>;
inline constexpr std::size_t MaxErrors = 16;
void PushError(ErrorQueue& queue, int code, std::string_view text);
std::string PopError(ErrorQueue& queue); // "0,\"No error\"" when empty

// A client's bytes in lines: LF ends a line, a CR before it is dropped.
// A line longer than MaxRemoteLine is refused once and its bytes skipped up to
// its LF, wherever they arrive. pending holds the bytes not yet taken.
inline constexpr std::size_t MaxRemoteLine = 256;
enum class LineTake { None, Line, TooLong };
LineTake TakeLine(std::string& pending, bool& skipping, std::string& line);

// An address and port as the kernel lists them in /proc/net/tcp and tcp6: the
// address in 32-bit words of host order (x86: "0100007F" for 127.0.0.1), the
// port in four hex digits.
std::string ProcNetEndpoint(const unsigned char* address, std::size_t length, std::uint16_t port);

// The socket whose local end is `local` and remote end `remote`, from the text
// of /proc/net/tcp or tcp6: its owner and its state (1: established; a closed
// end is in another state or no longer listed); nothing when it is not listed.
// A closed connection waiting out its time (timer 3) keeps no owner: the
// kernel lists it as 0, root's, whoever it was.
struct SocketRow {
    std::optional<unsigned> uid;
    unsigned state = 0;
};
inline constexpr unsigned Established = 1;
std::optional<SocketRow> FindSocket(std::string_view table, std::string_view local,
                                    std::string_view remote);

// What a client that has gone leaves behind: of the commands it sent and the
// panel has not carried out, the last of each setting (voltage, current,
// output, OCP, OVP), in the order of those last ones. A sweep written without
// waiting and then closed ends where the script ended, at once, and "OUT0" as
// its last line still switches the output off last.
class CommandTail {
public:
    void Add(const std::string& command);
    bool Empty() const { return commands_.empty(); }
    const std::string& Front() const { return commands_.front(); }
    void PopFront() { commands_.erase(commands_.begin()); }
    void Clear() { commands_.clear(); }
    const std::vector<std::string>& Commands() const { return commands_; }

private:
    std::vector<std::string> commands_; // at most one a setting
};
