/*
 * Turns a stream of bytes without line ends into commands and applies them to a small model of the
 * supply. The caller repeatedly takes a token from SplitCommand and passes the known ones to
 * Execute, which answers or changes SupplyState and then lets Protect switch the output off.
 * Measured values are not stored: Measure derives them from the settings and the load whenever
 * they are needed. The only state outside SupplyState is the caller's random generator.
 */
#include "sim/supply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// No entry is the beginning of another, so the first match is the right one whatever the order.
constexpr std::array<std::string_view, 12> Fixed = {"*IDN?",  "STATUS?", "VOUT1?", "IOUT1?",
                                                    "VSET1?", "ISET1?",  "OUT1",   "OUT0",
                                                    "OCP1",   "OCP0",    "OVP1",   "OVP0"};
// Execute relies on both prefixes being six characters long.
constexpr std::array<std::string_view, 2> Setting = {"VSET1:", "ISET1:"};

bool IsValueChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Whether input could still grow into a known command.
bool IsPrefixOfCommand(std::string_view input)
{
    // Strictly shorter, because complete names have been matched before this is asked.
    auto prefixOf = [&](std::string_view command) {
        return input.size() < command.size() && command.substr(0, input.size()) == input;
    };
    return std::any_of(Fixed.begin(), Fixed.end(), prefixOf) ||
           std::any_of(Setting.begin(), Setting.end(), prefixOf);
}

std::string Format(const char* format, double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Both formats give five characters over their clamped range: 5 V is "05.00" and 1.5 A is "1.500".
std::string VoltText(double v) { return Format("%05.2f", std::clamp(v, 0.0, 99.99)); }
std::string AmpText(double a) { return Format("%.3f", std::clamp(a, 0.0, 9.999)); }

double Noisy(double value, double step, const SimOptions& options, std::mt19937& random)
{
    if (!options.noise || value <= 0.0)
        return value;
    // Shifts the value by -2 to 2 steps, so by up to 0.02 V for a step of 0.01. A reading of zero
    // stays exactly zero.
    return std::max(0.0, value + step * double(int(random() % 5) - 2));
}
} // namespace

Token SplitCommand(std::string_view input, bool quiet)
{
    if (input.empty())
        return {};
    for (std::string_view command : Fixed)
        if (input.substr(0, command.size()) == command)
            return {command.size(), true};
    for (std::string_view prefix : Setting) {
        if (input.substr(0, prefix.size()) != prefix)
            continue;
        std::size_t n = prefix.size();
        while (n < input.size() && n < prefix.size() + 5 && IsValueChar(input[n]))
            ++n;
        // The value ends after five characters or at the first character that cannot belong to it.
        // "VSET1:5OUT1" therefore splits at the O, while "VSET1:5" alone waits for the pause, as
        // "VSET1:5.00" might follow.
        const bool complete = n == prefix.size() + 5 || n < input.size();
        if (!complete && !quiet)
            return {};
        return {n, true};
    }
    if (IsPrefixOfCommand(input) && !quiet)
        return {};
    // Not a command: ignore bytes up to where one could start.
    std::size_t n = 1;
    // Starting at 1 guarantees progress. The set holds the first letters of all commands, so a
    // line break of two bytes before "OUT1" is dropped as one token of length 2.
    while (n < input.size() && std::string_view("*SVIO").find(input[n]) == std::string_view::npos)
        ++n;
    return {n, false};
}

namespace {
constexpr double LedSlope = 0.05;     // volts: emission coefficient times the thermal voltage
constexpr double LedSeries = 2.0;     // ohms
constexpr double LedKneeAmps = 0.010; // the current at the forward voltage
} // namespace

double LedVolts(double amps, double forwardVolts)
{
    if (amps <= 0.0)
        return 0.0;
    // The junction's saturation current follows from 10 mA at the forward voltage.
    const double saturation =
        LedKneeAmps / std::expm1((forwardVolts - LedKneeAmps * LedSeries) / LedSlope);
    // At 10 mA the logarithm undoes the expm1 above: for a 2 V LED the junction gives 1.98 V and
    // the resistance 0.02 V.
    return LedSlope * std::log1p(amps / saturation) + amps * LedSeries;
}

double LedAmps(double volts, double forwardVolts)
{
    if (volts <= 0.0)
        return 0.0;
    // The voltage grows with the current: halve the interval until it is 1 uA narrow.
    double low = 0.0, high = volts / LedSeries;
    // The upper end is the current with the whole voltage across the resistance, which the LED
    // cannot exceed. At 12 V that is 6 A, and 26 halvings bring the interval below 1e-7 A, far
    // finer than the 0.001 A of an answer.
    while (high - low > 1e-7) {
        const double mid = (low + high) / 2;
        (LedVolts(mid, forwardVolts) < volts ? low : high) = mid;
    }
    return (low + high) / 2;
}

Output Measure(const SupplyState& state, const SimOptions& options)
{
    if (!state.output)
        return {0.0, 0.0, true};
    if (options.openCircuit)
        return {state.vset, 0.0, true};
    if (options.ledVolts > 0.0) {
        const double amps = LedAmps(state.vset, options.ledVolts);
        if (amps < state.iset)
            return {state.vset, amps, true};
        return {LedVolts(state.iset, options.ledVolts), state.iset, false};
    }
    const double amps = state.vset / options.load;
    // With 5 V into 10 ohms the load wants 0.5 A: a limit of 1 A leaves constant voltage, a limit
    // of 0.2 A gives 2 V in constant current. A current equal to the limit counts as constant
    // current.
    if (amps < state.iset)
        return {state.vset, amps, true};
    return {state.iset * options.load, state.iset, false};
}

void Protect(SupplyState& state, const SimOptions& options)
{
    if (!state.output)
        return;
    // Overcurrent means that the current limit has taken over. Nothing here switches the output on
    // again.
    if (state.ocp && !Measure(state, options).constantVoltage)
        state.output = false;
    // Compares the set voltage, not the measured one, so it trips even when the current limit
    // holds the output lower.
    if (state.ovp && state.vset > options.ovpLimit)
        state.output = false;
}

unsigned char StatusByte(const SupplyState& state, const SimOptions& options)
{
    unsigned char status = 0;
    if (state.output)
        status |= 0x40;
    if (state.ocp)
        status |= 0x20;
    if (state.ovp)
        status |= 0x80;
    // Measure reports constant voltage for an output that is off, so the status is then 0x01 with
    // no protection enabled, and 0x41 once it is on in constant voltage.
    if (Measure(state, options).constantVoltage)
        status |= 0x01;
    return status;
}

std::string Execute(SupplyState& state, std::string_view command, const SimOptions& options,
                    std::mt19937& random)
{
    std::string answer;
    if (command == "*IDN?") {
        answer = options.identity;
    } else if (command == "STATUS?") {
        answer = std::string(1, char(StatusByte(state, options)));
    } else if (command == "VSET1?") {
        answer = VoltText(state.vset);
    } else if (command == "ISET1?") {
        answer = AmpText(state.iset);
    } else if (command == "VOUT1?") {
        answer = VoltText(Noisy(Measure(state, options).volts, 0.01, options, random));
    } else if (command == "IOUT1?") {
        answer = AmpText(Noisy(Measure(state, options).amps, 0.001, options, random));
    } else if (command == "OUT1" || command == "OUT0") {
        state.output = command == "OUT1";
    } else if (command == "OCP1" || command == "OCP0") {
        state.ocp = command == "OCP1";
    } else if (command == "OVP1" || command == "OVP0") {
        state.ovp = command == "OVP1";
    } else if (command.size() > 6 &&
               (command.substr(0, 6) == "VSET1:" || command.substr(0, 6) == "ISET1:")) {
        // The copy gives strtod the terminating NUL that a string_view lacks. Reading stops at a
        // second point, so "1.2.3" sets 1.2. A prefix without a value never gets here and changes
        // nothing.
        const double value = std::strtod(std::string(command.substr(6)).c_str(), nullptr);
        if (command[0] == 'V')
            state.vset = std::clamp(value, 0.0, 31.0);
        else
            state.iset = std::clamp(value, 0.0, 5.1);
    }
    // Runs after every command, so OUT1 or a new setting that meets a trip condition is undone
    // within the same call.
    Protect(state, options);
    return answer;
}

std::string Garble(std::string_view answer)
{
    std::string out(answer);
    // Keeps the length and gives the same result each time: 'O', 0x4F, becomes 0x9F after the
    // shift and 0x3A after the exclusive or.
    for (char& c : out)
        c = char(((static_cast<unsigned char>(c) << 1) | 1) ^ 0xA5);
    return out;
}

std::string Escaped(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, since a negative char would index before the start of hex.
    for (unsigned char c : bytes) {
        // The backslash is escaped as well, so a literal \x in the data cannot be mistaken for an
        // escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
