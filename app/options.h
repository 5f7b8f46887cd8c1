// The panel's own command-line options; whatever else is on the line is left
// to Qt (-platform, -style, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ServerOptions {
    std::optional<std::uint16_t> remote;  // --remote PORT: the control socket
    std::optional<std::uint16_t> metrics; // --metrics PORT: the readings for Prometheus
    std::string error;                    // what is wrong with them, for the user
};

// Takes "--remote PORT", "--remote=PORT" and the same of --metrics; a port is
// a number from 1 to 65535.
ServerOptions ParseServerOptions(int argc, const char* const argv[]);
