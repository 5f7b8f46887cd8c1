// The ring of recent readings.
#pragma once

#include <array>

struct HistorySample {
    double voltage = 0.0; // volts
    double current = 0.0; // amperes
};

// Records 0 to 500; the index of the newest wraps to 0 only above 500.
inline constexpr int HistorySize = 501;
using HistoryRing = std::array<HistorySample, HistorySize>;

inline int NextHistoryIndex(int index) { return index + 1 > HistorySize - 1 ? 0 : index + 1; }
