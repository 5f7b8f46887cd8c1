// The readings in Prometheus' text format. A reading the supply did not answer
// has no sample at all (Prometheus then shows no data), never a 0.
#pragma once

#include "measure/lastreadings.h"

#include <chrono>
#include <string>

struct MetricsPanel {
    bool connected = false;                      // identified and polling
    std::string identity;                        // as the supply answered *IDN?
    std::string port;                            // the serial port's name
    std::chrono::steady_clock::time_point now{}; // when served: the status's age
};

std::string MetricsText(const LastReadings& last, const MetricsPanel& panel);

// A label value: bytes of the supply read as Latin-1, written as UTF-8, with
// backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& bytes);
