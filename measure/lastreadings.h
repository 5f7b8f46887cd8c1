// What the supply last told the panel, as the servers hand it on: a value only
// when the latest exchange of its kind was answered, never one from before a
// silence or from an earlier connection.
#pragma once

#include "control/panelevent.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct LastReadings {
    std::optional<double> volts, amps;  // the latest measurement, when it was answered
    std::string setVoltage, setCurrent; // the set-points as last read back ("12.00", "1.000")
    std::optional<unsigned char> status;
    std::optional<std::chrono::steady_clock::time_point> statusAt; // when it was answered
    std::uint64_t answered = 0;   // measurements the supply answered
    std::uint64_t unanswered = 0; // measurements and status reads it left without an answer
};

// Follows one event of the panel.
void FollowReadings(LastReadings& last, const PanelEvent& event);
