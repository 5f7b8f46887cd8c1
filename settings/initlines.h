// The lines of the settings file "initfile.txt".
//
// Key lines: the key padded with blanks to 30 columns, '=', a blank, then the
// value: a decimal integer, or the text between double quotes. Lines end with
// CR LF; on reading, a lone LF ends a line too (files edited on Linux).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* InitFileName = "initfile.txt";
inline constexpr const char* InitHeader = "#Korad-InitFile    ";
inline constexpr const char* InitComment = "#software-generated, do not edit !";
inline constexpr const char* InitEnd = "#end of ini-file";
inline constexpr int InitKeyWidth = 30;

std::string InitIntLine(const std::string& key, int value);
std::string InitQuotedLine(const std::string& key, const std::string& value);

// A line as the reader takes it: longer than 32 characters, not starting with
// '#' or a blank, blanks and tabs outside double quotes removed, exactly one '='.
struct InitEntry {
    std::string stripped;
    std::string key;
    std::string value;
};
std::optional<InitEntry> ParseInitLine(std::string_view line);

// A signed 32-bit decimal integer, as a whole ("-8"; not "12x", not "").
std::optional<int> ParseDecimal(std::string_view text);

// A quoted value without its first and last characters, whatever they are.
std::string UnquoteInitValue(const std::string& value);

// No valid line comes near this length; a longer line is cut here and the rest
// of it skipped, so that a file of one endless line holds no more in memory.
inline constexpr std::size_t InitMaxLine = 65536;

// Splits a stream of chunks into lines, each cut to InitMaxLine. partial and
// afterCR carry the state from one chunk to the next; the last call has
// last = true.
void SplitInitLines(std::string_view chunk, bool last, std::string& partial, bool& afterCR,
                    const std::function<void(std::string_view)>& onLine);

// What the settings file holds: the window's left and top edge, the port name
// and the four memory slots ([0] unused).
struct InitSettings {
    int formLeft = 0, formTop = 0;
    std::string comPort;
    std::array<std::string, 5> storeVolt, storeAmpere;
};

// The whole file: fourteen lines, each ending with CR LF. A value holding a CR
// or an LF (a garbled reply stored on a slot) is written empty, so that no
// outside bytes can split a line or add one.
std::string InitFileText(const InitSettings& settings, const std::string& date);

// Applies one line as the reader takes it. An integer key whose value does not
// parse changes nothing and returns the diagnostic line for it.
std::optional<std::string> ApplyInitLine(std::string_view line, InitSettings& settings);
