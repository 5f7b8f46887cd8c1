#include "measure/format.h"

#include <charconv>
#include <cmath>

std::string FormatFixed(double value, int decimals)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

namespace {

// Digits before the point of the number as written (at least one).
int WholeDigits(const std::string& fixed)
{
    const std::size_t start = fixed[0] == '-' ? 1 : 0;
    const std::size_t point = fixed.find('.');
    return int((point == std::string::npos ? fixed.size() : point) - start);
}
} // namespace

std::string FormatPower(double watts)
{
    // Round to five significant digits but no more than four decimals; rounding
    // can add a digit in front (99.9996 -> 100.00), so settle the count first.
    int decimals = 4;
    std::string text = FormatFixed(watts, decimals);
    for (;;) {
        int whole = WholeDigits(text);
        if (std::fabs(watts) < 1.0)
            whole = 0; // leading zeros are not significant
        const int wanted = std::max(0, std::min(4, 5 - whole));
        if (wanted >= decimals)
            break;
        decimals = wanted;
        text = FormatFixed(watts, decimals);
    }
    if (text == "-0" || text.rfind("-0.", 0) == 0) {
        bool zero = text.find_first_not_of("-0.") == std::string::npos;
        if (zero)
            text.erase(0, 1);
    }
    // Fill the decimals beyond the five significant digits with zeros.
    if (decimals == 0)
        text += '.';
    text.append(std::size_t(4 - decimals), '0');
    return text.substr(0, 5);
}

std::string FormatPlain(double value)
{
    if (value == 0.0 || !std::isfinite(value))
        return value == 0.0 ? "0" : (std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF"));
    char buf[64];
    // d.dddddddddddddde±x: fifteen significant digits, correctly rounded.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string sci(buf, r.ptr);
    const bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    const std::size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (exponent < 0) {
        out = "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    } else if (std::size_t(exponent) + 1 >= digits.size()) {
        out = digits + std::string(std::size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out = digits.substr(0, std::size_t(exponent) + 1) + "." +
              digits.substr(std::size_t(exponent) + 1);
    }
    return negative ? "-" + out : out;
}
