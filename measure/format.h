// Numbers as the panel writes them: always with '.' as the decimal separator,
// whatever the locale (Qt sets the C library's locale at start-up, so the
// printf family is no use here).
#pragma once

#include <string>

// The power readout's number: five significant digits, at most four decimals,
// written with four decimals and cut (not rounded) to five characters:
// 15.22756 -> "15.22", 0.5 -> "0.500", 150 -> "150.0".
std::string FormatPower(double watts);

// The shortest plain decimal form with at most 15 significant digits:
// 5.0 -> "5", 12.34 -> "12.34", 0.1 -> "0.1".
std::string FormatPlain(double value);

// Fixed point with the given number of decimals: (1.5, 3) -> "1.500".
std::string FormatFixed(double value, int decimals);
