/*
 * Turns the supply's raw replies into numbers and slider positions, and slider positions back into
 * set-point texts. The decoders cut characters out by position with Piece, join them without the
 * decimal point and pass the digits to ParseInt, so values stay integers until the last division.
 * A piece that does not parse leads to a fallback value, not an error. MeasuredVoltage and
 * MeasuredCurrent check the whole layout first, which tells a true zero from a bad reply. Nothing
 * is kept between calls.
 */
#include "control/commands.h"

#include <cstddef>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// In a layout 'd' stands for one digit and any other character for itself: "dd.dd" takes "07.05"
// but not "7.05".
bool MatchesLayout(std::string_view text, std::string_view layout)
{
    if (text.size() != layout.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (layout[i] == 'd' ? !IsDigit(text[i]) : text[i] != layout[i])
            return false;
    return true;
}

std::string ZeroPadded(int value, std::size_t width)
{
    std::string text = std::to_string(value);
    while (text.size() < width)
        text.insert(text.begin(), '0');
    return text;
}
} // namespace

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int32_t> ParseInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is no number.
    if (i == text.size())
        return std::nullopt;
    // The negative side reaches one further, so "-2147483648" parses. Checking after each digit
    // keeps the 64-bit value from overflowing, however long the text.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string Piece(std::string_view reply, std::size_t from, std::size_t count)
{
    // substr throws when it starts past the end, hence the check; a count that runs past the end
    // it shortens itself.
    if (from < 1 || from > reply.size())
        return {};
    return std::string(reply.substr(from - 1, count));
}

double DecodeOutVoltage(std::string_view reply)
{
    const auto hundredths = ParseInt(Piece(reply, 1, 2) + Piece(reply, 4, 2));
    return hundredths ? *hundredths / 100.0 : 0.0;
}

double DecodeOutCurrent(std::string_view reply)
{
    const auto milliamps = ParseInt(Piece(reply, 1, 1) + Piece(reply, 3, 3));
    return milliamps ? *milliamps / 1000.0 : 0.0;
}

std::optional<double> MeasuredVoltage(std::string_view reply)
{
    return IsVoltageText(reply) ? std::optional(DecodeOutVoltage(reply)) : std::nullopt;
}

std::optional<double> MeasuredCurrent(std::string_view reply)
{
    return IsCurrentText(reply) ? std::optional(DecodeOutCurrent(reply)) : std::nullopt;
}

SetPointReply DecodeSetVoltage(std::string_view reply)
{
    // The fallback stands unless both pieces parse, so a caller tells it from a real 30.00 V by an
    // empty coarse or fine.
    SetPointReply r{ParseInt(Piece(reply, 1, 2)), std::nullopt, 30.0};
    if (r.coarse)
        r.fine = ParseInt(Piece(reply, 4, 2));
    if (r.coarse && r.fine)
        r.value = *r.coarse + *r.fine / 100.0;
    return r;
}

SetPointReply DecodeSetCurrent(std::string_view reply)
{
    // "1.234" gives coarse 12 (tenths of an amp) from characters 1 and 3, and fine 34 (milliamps)
    // from 4 and 5: 1.2 + 0.034.
    SetPointReply r{ParseInt(Piece(reply, 1, 1) + Piece(reply, 3, 1)), std::nullopt, 5.0};
    if (r.coarse)
        r.fine = ParseInt(Piece(reply, 4, 2));
    if (r.coarse && r.fine)
        r.value = *r.coarse / 10.0 + *r.fine / 1000.0;
    return r;
}

std::string StatusTrace(std::string_view reply)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string line = "  HEX : ";
    line.reserve(line.size() + 3 * reply.size());
    // Unsigned, since a negative char would index outside the hex table.
    for (unsigned char c : reply) {
        line += hex[c >> 4];
        line += hex[c & 0x0f];
        line += ' ';
    }
    return line;
}

std::string VoltageText(int volts, int hundredths)
{
    return ZeroPadded(volts, 2) + "." + ZeroPadded(hundredths, 2);
}

std::string CurrentText(int tenths, int milliamps)
{
    // 12 tenths and 34 milliamps give "1" and 2 * 100 + 34, "1.234"; padding keeps 10 and 5 as
    // "1.005".
    return std::to_string(tenths / 10) + "." + ZeroPadded((tenths % 10) * 100 + milliamps, 3);
}

bool IsVoltageText(std::string_view text) { return MatchesLayout(text, "dd.dd"); }
bool IsCurrentText(std::string_view text) { return MatchesLayout(text, "d.ddd"); }

LowersFirst WhatLowersFirst(int fromCentivolts, int fromMilliamps, int toCentivolts,
                            int toMilliamps)
{
    const bool voltsDown = toCentivolts < fromCentivolts;
    const bool ampsDown = toMilliamps < fromMilliamps;
    // An unchanged value counts as not falling: lower volts with equal amps gives Voltage.
    if (voltsDown == ampsDown)
        return LowersFirst::Either;
    return voltsDown ? LowersFirst::Voltage : LowersFirst::Current;
}
