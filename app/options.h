// The panel's command line, read in one place before any window exists:
// --help, --version, --port NAME, --remote PORT and --metrics PORT; Qt's own options
// (-platform, -style, ...) are left to Qt; anything else is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PanelOptions {
    bool help = false;
    bool version = false;
    std::optional<std::uint16_t> remote;  // --remote PORT: the control socket
    std::optional<std::uint16_t> metrics; // --metrics PORT: the readings for Prometheus
    std::optional<std::string> port;      // --port NAME: the serial port to connect to at start
    std::string error;                    // the first thing wrong, for the user
};

// Takes "--remote PORT", "--remote=PORT" and the same of --metrics; a port is
// a number from 1 to 65535. "--port NAME" or "--port=NAME" names a serial
// port (not empty).
PanelOptions ParseOptions(int argc, const char* const argv[]);
