// The supply's command language and the decoding of its replies.
//
// Commands go out without any terminator; replies are read by count. Decoding
// picks characters by position (counted from 1), never reads past the reply, and
// falls back to fixed values instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cmd {
inline constexpr const char* OutVoltage = "VOUT1?";
inline constexpr const char* OutCurrent = "IOUT1?";
inline constexpr const char* SetVoltage = "VSET1?";
inline constexpr const char* SetCurrent = "ISET1?";
inline constexpr const char* Status = "STATUS?";
inline constexpr const char* Identity = "*IDN?";
inline constexpr const char* VoltagePrefix = "VSET1:";
inline constexpr const char* CurrentPrefix = "ISET1:";
inline constexpr int ValueReply = 5;
inline constexpr int LongReply = 50; // STATUS? and *IDN?

inline constexpr unsigned char OvpBit = 0x80;
inline constexpr unsigned char OcpBit = 0x20;
inline constexpr unsigned char OutputBit = 0x40;
inline constexpr unsigned char ConstantVoltageBit = 0x01; // clear: the current limit holds
} // namespace cmd

// The sliders' range, which every set-point the panel sends keeps to.
inline constexpr int MaxCentivolts = 3099; // 30.99 V
inline constexpr int MaxMilliamps = 5099;  // 5.099 A

// An integer as a whole: leading blanks, one sign, then decimal digits or a
// hexadecimal number introduced by '$', 'x', 'X', "0x" or "0X". Anything else,
// an empty text, or a value outside 32 bits gives nothing.
std::optional<std::int32_t> ParseInt(std::string_view text);

// text without the blanks and tabs around it.
std::string_view Trimmed(std::string_view text);

// count characters from position from (1-based); what lies beyond the reply is empty.
std::string Piece(std::string_view reply, std::size_t from, std::size_t count);

double DecodeOutVoltage(std::string_view reply); // "12.34" -> 12.34, else 0
double DecodeOutCurrent(std::string_view reply); // "1.234" -> 1.234, else 0

// A measurement only when the reply has its layout ("12.34", "1.234"): no
// reply, a short or a garbled one measured nothing.
std::optional<double> MeasuredVoltage(std::string_view reply);
std::optional<double> MeasuredCurrent(std::string_view reply);

// A set-point reply, decoded piece by piece: the coarse slider position, then
// (only when that parsed) the fine one, and the value with its fallback.
struct SetPointReply {
    std::optional<int> coarse;
    std::optional<int> fine;
    double value;
};
SetPointReply DecodeSetVoltage(std::string_view reply); // "12.34" -> 12, 34, 12.34; else 30.0
SetPointReply DecodeSetCurrent(std::string_view reply); // "1.234" -> 12, 34, 1.234; else 5.0

// "  HEX : " and every reply byte as two upper-case hex digits and a blank.
std::string StatusTrace(std::string_view reply);

// The set-point texts built from slider positions: "07.05" and "1.234".
std::string VoltageText(int volts, int hundredths);
std::string CurrentText(int tenths, int milliamps);

// Whether a stored text has the set-point layout: "dd.dd" and "d.ddd".
bool IsVoltageText(std::string_view text);
bool IsCurrentText(std::string_view text);

// Two new set-points go out one after the other, and between them the supply
// holds one new value and one old. Sent first, the one that lowers keeps that
// state within what both the old and the new pair allow. When both rise or
// both fall either order is as safe, and the caller picks (Either).
enum class LowersFirst { Either, Voltage, Current };
LowersFirst WhatLowersFirst(int fromCentivolts, int fromMilliamps, int toCentivolts,
                            int toMilliamps);
