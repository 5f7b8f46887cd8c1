// The simulated KA3005P: how it splits the byte stream into commands, what it
// answers, and its load model. The pseudo-terminal and the timing live in main.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

struct SimOptions {
    std::string link; // where the pseudo-terminal is published
    std::string identity = "KORADKA3005PV2.0";
    double load = 10.0; // ohms
    bool openCircuit = false;
    double ledVolts = 0.0; // above 0: an LED with this forward voltage instead of the resistor
    bool noise = false;
    int baud = 9600;
    bool silent = false;
    int shortAnswer = -1; // answer only the first N characters
    bool garbage = false;
    int delayMs = 0;
    double vanishAfter = -1.0; // seconds
    std::string log;
    double ovpLimit = 30.0; // volts: OVP trips above this set voltage
};

struct SupplyState {
    double vset = 0.0, iset = 0.0;
    bool output = false, ocp = false, ovp = false;
};

// A pause this long ends whatever command is being received.
inline constexpr int QuietMs = 30;

// One piece of the input: a command the supply knows, or bytes it ignores.
struct Token {
    std::size_t length = 0; // 0: wait for more bytes
    bool known = false;
};

// The next token at the start of input. quiet: no byte has come for a while,
// so nothing more belongs to what is there.
Token SplitCommand(std::string_view input, bool quiet);

// Carries out one known command; returns its answer (empty for setting commands).
std::string Execute(SupplyState& state, std::string_view command, const SimOptions& options,
                    std::mt19937& random);

// The output as the load model gives it, and whether it is in constant voltage.
struct Output {
    double volts = 0.0, amps = 0.0;
    bool constantVoltage = true;
};
Output Measure(const SupplyState& state, const SimOptions& options);

// The LED load: the current it draws at a voltage across it, and the voltage
// across it at a current. Exponential with a series resistance, 10 mA at the
// forward voltage.
double LedAmps(double volts, double forwardVolts);
double LedVolts(double amps, double forwardVolts);

// Switches the output off where a protection trips.
void Protect(SupplyState& state, const SimOptions& options);

unsigned char StatusByte(const SupplyState& state, const SimOptions& options);

// An answer as a receiver set to another rate sees it.
std::string Garble(std::string_view answer);

// Bytes for the log: printable ASCII as it is, anything else as \xHH.
std::string Escaped(std::string_view bytes);
