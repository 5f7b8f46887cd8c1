/*
 * Converts step lists between CSV text and whole-number fields, turns steps into supply commands
 * and reckons how long they take. Reading splits the text into lines and fields and checks them
 * against one table of rules; writing formats with the same table, so what is written reads back
 * unchanged. StepCommands lists what differs from the step before, and the timing functions count
 * those commands to find the shortest duration the line can keep up with. Values stay in whole
 * units of their last decimal throughout, and nothing is remembered between calls.
 */
#include "control/sequence.h"

#include <algorithm>

#include "control/commands.h"
#include "measure/format.h"
#include "measure/record.h"

#include <array>

namespace {
struct ColumnRule {
    const char* name;
    int decimals;
    int min, max; // in units of the last decimal
};

// Indexed by the SeqColumn value, so the rows must stand in the enum's order. Limits are in units
// of the last decimal: 3099 with two decimals is 30.99, and 10 with one decimal is 1.0. The
// optional columns stand last because shorter files drop columns from the right.
constexpr std::array<ColumnRule, SeqColumns> Rules = {{
    {"voltage_V", 2, 0, 3099},
    {"current_A", 3, 0, 5099},
    {"output", 0, 0, 1},
    {"duration_s", 1, 10, 864000},
    {"until_current_below_A", 3, 0, 5099},
    {"until_voltage_above_V", 2, 0, 3099},
    {"until_charge_above_Ah", 3, 0, 999999},
}};

const ColumnRule& Rule(SeqColumn column) { return Rules[std::size_t(column)]; }

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Fixed point with the given decimals, from whole units of the last decimal.
std::string Fixed(int units, int decimals)
{
    if (decimals == 0)
        return std::to_string(units);
    int scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // The remainder loses its leading zeros as a number, so they are put back: 1205 with two
    // decimals splits into 12 and "5", which is padded to "05" and gives "12.05". Units must not
    // be negative, or the sign would land in the fraction.
    std::string fraction = std::to_string(units % scale);
    fraction.insert(0, std::size_t(decimals) - fraction.size(), '0');
    return std::to_string(units / scale) + "." + fraction;
}

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '"'); // appended: GCC 12 warns (-Wrestrict, wrongly) of "\"" + std::string
    quoted.append(text);
    return quoted + '"';
}

// Digits with at most one '.', at least one digit; extra decimals must be zeros.
std::optional<std::string> ParseDecimal(std::string_view text, const ColumnRule& rule, int& value)
{
    const std::string range =
        Fixed(rule.min, rule.decimals) + " to " + Fixed(rule.max, rule.decimals);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // One side of the point may be missing, so "5." and ".5" pass while "." and an empty text
    // fail. A second point ends up in the fraction and fails there as a non-digit.
    bool digits = !whole.empty() || !fraction.empty();
    for (char c : whole)
        digits = digits && Digit(c);
    for (char c : fraction)
        digits = digits && Digit(c);
    if (!digits || (rule.decimals == 0 && point != std::string_view::npos))
        return Quoted(text) + " is not a number: " + range;
    // Nothing is rounded silently: for a voltage "1.200" is taken as 1.20, but "1.205" is refused.
    for (std::size_t i = std::size_t(rule.decimals); i < fraction.size(); ++i)
        if (fraction[i] != '0')
            return Quoted(text) + " has more than " + std::to_string(rule.decimals) +
                   " decimals: " + range;
    long long units = 0;
    for (char c : whole) {
        units = units * 10 + (c - '0');
        // Checked at each digit so that a long row of digits cannot overflow. It catches just the
        // plainly too large: "31" volts passes here and is refused below, once scaled to 3100
        // against 3099.
        if (units > rule.max)
            return Quoted(text) + " is out of range: " + range;
    }
    // Decimals left out count as zeros: "12.3" volts goes from 12 to 123 to 1230. A column without
    // decimals skips this loop.
    for (int i = 0; i < rule.decimals; ++i)
        units =
            units * 10 + (std::size_t(i) < fraction.size() ? fraction[std::size_t(i)] - '0' : 0);
    if (units < rule.min || units > rule.max)
        return Quoted(text) + " is out of range: " + range;
    // Written on success alone; after an error the caller's value is as it was.
    value = int(units);
    return std::nullopt;
}

std::vector<std::string_view> Split(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    // Gives one field more than there are separators, empty ones included: "a,,b" yields three and
    // an empty line yields one. The fields are views into the line and last no longer than its
    // text.
    for (std::size_t at = 0;;) {
        const std::size_t end = line.find(separator, at);
        fields.push_back(line.substr(at, end - at));
        if (end == std::string_view::npos)
            return fields;
        at = end + 1;
    }
}

std::string LineError(std::size_t line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// Rounds num / den half away from zero; den > 0.
int RoundedDivision(long long num, long long den)
{
    // Integer division cuts toward zero, so half the divisor is added first, and a negative number
    // is turned positive for it: 7 / 2 gives 4 and -7 / 2 gives -4.
    return int(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}
} // namespace

std::optional<std::string> ParseSeqField(SeqColumn column, std::string_view text, int& value)
{
    text = Trimmed(text);
    const ColumnRule& rule = Rule(column);
    if (column == SeqColumn::Output) {
        if (text == "1" || text == "0") {
            value = text == "1";
            return std::nullopt;
        }
        return Quoted(text) + " is neither 1 nor 0";
    }
    // An empty cut-off is stored as -1, because 0 is a valid limit. In the other columns an empty
    // text goes on to ParseDecimal, which refuses it.
    if (IsCutOff(column) && text.empty()) {
        value = -1;
        return std::nullopt;
    }
    return ParseDecimal(text, rule, value);
}

bool IsCutOff(SeqColumn column)
{
    return column == SeqColumn::Until || column == SeqColumn::UntilVolts ||
           column == SeqColumn::UntilCharge;
}

std::string FormatSeqField(SeqColumn column, int value)
{
    // The counterpart of ParseSeqField: a cut-off that is not set becomes an empty field again.
    if (IsCutOff(column) && value < 0)
        return {};
    return Fixed(value, Rule(column).decimals);
}

int SeqFieldOf(const SeqStep& step, SeqColumn column)
{
    switch (column) {
    case SeqColumn::Voltage:
        return step.centivolts;
    case SeqColumn::Current:
        return step.milliamps;
    case SeqColumn::Output:
        return step.output ? 1 : 0;
    case SeqColumn::Duration:
        return step.deciseconds;
    case SeqColumn::Until:
        return step.untilMilliamps;
    case SeqColumn::UntilVolts:
        return step.untilCentivolts;
    case SeqColumn::UntilCharge:
        return step.untilMilliampHours;
    }
    return 0;
}

void SetSeqField(SeqStep& step, SeqColumn column, int value)
{
    switch (column) {
    case SeqColumn::Voltage:
        step.centivolts = value;
        break;
    case SeqColumn::Current:
        step.milliamps = value;
        break;
    case SeqColumn::Output:
        step.output = value != 0;
        break;
    case SeqColumn::Duration:
        step.deciseconds = value;
        break;
    case SeqColumn::Until:
        step.untilMilliamps = value;
        break;
    case SeqColumn::UntilVolts:
        step.untilCentivolts = value;
        break;
    case SeqColumn::UntilCharge:
        step.untilMilliampHours = value;
        break;
    }
}

std::string SeqRange(SeqColumn column)
{
    const ColumnRule& rule = Rule(column);
    if (column == SeqColumn::Output)
        return "1 or 0";
    const std::string range =
        Fixed(rule.min, rule.decimals) + " to " + Fixed(rule.max, rule.decimals);
    return IsCutOff(column) ? "empty or " + range : range;
}

std::string SeqColumnName(SeqColumn column) { return Rule(column).name; }

std::string WriteSequence(const std::vector<SeqStep>& steps)
{
    const bool volts = std::any_of(steps.begin(), steps.end(),
                                   [](const SeqStep& step) { return step.untilCentivolts >= 0; });
    const bool charge = std::any_of(steps.begin(), steps.end(), [](const SeqStep& step) {
        return step.untilMilliampHours >= 0;
    });
    // Picks the shortest layout that loses nothing. A charge cut-off needs the full width, so the
    // voltage cut-off's column is then written too, even if it is empty in every step.
    const int columns = charge ? SeqColumns : volts ? SeqColumns - 1 : SeqColumns - 2;
    std::string text = std::string(charge  ? SequenceHeaderWithCharge
                                   : volts ? SequenceHeaderWithVoltage
                                           : SequenceHeader) +
                       "\r\n";
    for (const SeqStep& step : steps) {
        for (int c = 0; c < columns; ++c) {
            const auto column = SeqColumn(c);
            if (c > 0)
                text += ',';
            text += FormatSeqField(column, SeqFieldOf(step, column));
        }
        text += "\r\n";
    }
    return text;
}

std::optional<std::string> ReadSequence(std::string_view bytes, std::vector<SeqStep>& steps)
{
    if (bytes.empty())
        return LineError(1, "the file is empty");
    // A UTF-8 byte order mark would otherwise make the comparison with the header fail.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // Steps gather here and reach the caller after the last line has passed, so a faulty file
    // leaves the caller's list untouched.
    std::vector<SeqStep> read;
    std::size_t number = 0;
    int columns = SeqColumns;
    for (std::size_t at = 0; at < bytes.size();) {
        ++number;
        std::size_t end = bytes.find('\n', at);
        std::string_view line = bytes.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? bytes.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (number > std::size_t(MaxSequenceSteps) + 1)
            return LineError(number, "more than " + std::to_string(MaxSequenceSteps) + " steps");
        if (line.find('\r') != std::string_view::npos) // an old Mac's line ends
            return LineError(number, "a line ends with CR alone; CR LF or LF expected");
        if (line.size() > std::size_t(MaxSequenceLine))
            return LineError(number,
                             "longer than " + std::to_string(MaxSequenceLine) + " characters");
        // Taken as unsigned so that bytes from 0x80 up do not turn negative and the message shows
        // their real value. Tabs are refused as well.
        for (unsigned char c : line)
            if (c < 0x20 || c >= 0x7f)
                return LineError(number, "not text (a byte of value " + std::to_string(c) + ")");
        if (number == 1) {
            if (line != SequenceHeader && line != SequenceHeaderWithVoltage &&
                line != SequenceHeaderWithCharge)
                return LineError(1, "the header is not " + std::string(SequenceHeader) + ", " +
                                        SequenceHeaderWithVoltage + " or " +
                                        SequenceHeaderWithCharge);
            // The header fixes the number of fields for the whole file; a step line with more or
            // fewer is an error. Steps from a shorter layout keep SeqStep's own defaults for the
            // missing cut-offs.
            columns = line == SequenceHeader              ? SeqColumns - 2
                      : line == SequenceHeaderWithVoltage ? SeqColumns - 1
                                                          : SeqColumns;
            continue;
        }
        if (line.empty()) {
            // Editors like to end a file with an empty line: allowed at the end only.
            if (bytes.find_first_not_of("\r\n", at) == std::string_view::npos)
                break;
            return LineError(number, "an empty line");
        }
        const std::vector<std::string_view> fields = Split(line, ',');
        if (fields.size() != std::size_t(columns))
            return LineError(number, std::to_string(fields.size()) + " fields, " +
                                         std::to_string(columns) + " expected");
        SeqStep step;
        for (int c = 0; c < columns; ++c) {
            int value = 0;
            const auto column = SeqColumn(c);
            if (auto why = ParseSeqField(column, fields[std::size_t(c)], value))
                return LineError(number, SeqColumnName(column) + " " + *why);
            SetSeqField(step, column, value);
        }
        read.push_back(step);
    }
    if (read.empty())
        return LineError(number + 1, "no steps after the header");
    steps = std::move(read);
    return std::nullopt;
}

std::vector<SeqStep> Ramp(const RampSpec& spec)
{
    std::vector<SeqStep> steps;
    // Count includes both end points, so there is one interval less than points. A count below two
    // has no interval to divide by and gives an empty list.
    const long long last = spec.count - 1;
    if (last < 1)
        return steps;
    for (long long k = 0; k <= last; ++k) {
        SeqStep step;
        // Multiplies before dividing, so rounding errors do not add up and both ends are met
        // exactly. From 0 to 1000 in four points, last is 3 and the steps are 0, 333, 667 and
        // 1000.
        step.centivolts = RoundedDivision(
            spec.startCentivolts * last + (spec.endCentivolts - spec.startCentivolts) * k, last);
        step.milliamps = RoundedDivision(
            spec.startMilliamps * last + (spec.endMilliamps - spec.startMilliamps) * k, last);
        step.output = spec.output;
        step.deciseconds = spec.deciseconds;
        steps.push_back(step);
    }
    return steps;
}

// Lists what takes the supply from previous to step and leaves out what stays the same. Without
// previous the voltage, the current and the output switch are all sent, and held then affects just
// their order.
std::vector<std::string> StepCommands(const SeqStep& step, const SeqStep* previous,
                                      const SeqStep* held)
{
    std::vector<std::string> commands;
    const bool switches = !previous || previous->output != step.output;
    // Off before the new values, on after them: the device never sees a
    // step's set-points while the step wants the output off.
    if (switches && !step.output)
        commands.push_back("OUT0");
    const std::string volts =
        cmd::VoltagePrefix + VoltageText(step.centivolts / 100, step.centivolts % 100);
    // The current is split at hundreds of milliamperes, not at whole amperes: 1234 mA goes in as
    // 12 and 34.
    const std::string amps =
        cmd::CurrentPrefix + CurrentText(step.milliamps / 100, step.milliamps % 100);
    const bool sendVolts = !previous || previous->centivolts != step.centivolts;
    const bool sendAmps = !previous || previous->milliamps != step.milliamps;
    // What lowers goes first; when both fall, the current limit leads.
    const SeqStep* before = previous ? previous : held;
    const LowersFirst lower =
        before ? WhatLowersFirst(before->centivolts, before->milliamps, step.centivolts,
                                 step.milliamps)
               : LowersFirst::Either;
    // With neither previous nor held there is nothing to compare with, and the voltage leads.
    const bool ampsFirst = lower == LowersFirst::Current ||
                           (lower == LowersFirst::Either && before &&
                            step.milliamps < before->milliamps);
    if (sendAmps && ampsFirst)
        commands.push_back(amps);
    if (sendVolts)
        commands.push_back(volts);
    if (sendAmps && !ampsFirst)
        commands.push_back(amps);
    if (switches && step.output)
        commands.push_back("OUT1");
    return commands;
}

// Finds the step of the ramp that keeps the line busy longest and rounds its need up to tenths of
// a second: 1050 ms gives 11. The floor of 10 is the duration column's own minimum of 1.0 s. A
// null before makes the first step count with its full set of commands.
int RampMinDeciseconds(const RampSpec& spec, const SeqStep* before)
{
    const std::vector<SeqStep> steps = Ramp(spec);
    std::int64_t need = 0;
    for (std::size_t k = 0; k < steps.size(); ++k)
        need = std::max(need, StepLineMs(steps[k], k > 0 ? &steps[k - 1] : before));
    return std::max(10, int((need + 99) / 100));
}

std::int64_t StepLineMs(const SeqStep& step, const SeqStep* previous)
{
    // Called without held, which changes the order of the commands but not their number.
    std::int64_t ms = std::int64_t(StepCommands(step, previous).size()) * CommandLineMs;
    // The poll reads current and voltage alternately, so a given number of readings of one of them
    // takes twice as many turns.
    if (step.untilMilliamps >= 0 || step.untilCentivolts >= 0 || step.untilMilliampHours >= 0)
        ms += 2 * CutOffReadings * ReadingLineMs; // current and voltage in turn
    return ms;
}

std::optional<ShortStep> FirstShortStep(const std::vector<SeqStep>& steps, int passes, int first)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The step the run starts with has no step before it and is reckoned with the full set of
        // commands; later ones need time for their changes alone.
        const SeqStep* previous = i > 0 && int(i) != first ? &steps[i - 1] : nullptr;
        std::int64_t need = StepLineMs(steps[i], previous);
        if (i == 0 && passes != 1) // a later pass follows the last step
            need = std::max(need, StepLineMs(steps[0], &steps.back()));
        // Durations are in tenths of a second, hence the 100. The result carries the step's index
        // from 0 and the tenths it would need, rounded up.
        if (std::int64_t(steps[i].deciseconds) * 100 < need)
            return ShortStep{int(i), int((need + 99) / 100)};
    }
    return std::nullopt;
}

std::optional<std::int64_t> PlanMs(const std::vector<SeqStep>& steps, int passes)
{
    // Without a positive number of passes there is no total to give. The total goes by the set
    // durations, so a cut-off that ends a step early is not reckoned in.
    if (passes <= 0)
        return std::nullopt;
    return PassMs(steps) * passes;
}

std::string SequenceRunLine(const SeqRunRow& r)
{
    std::string text = IsoLocalTime(r.time) + ',' + FormatFixed(double(r.elapsedMs) / 1000.0, 3) +
                       ',' + std::to_string(r.step) + ',' + std::to_string(r.pass) + ',' +
                       FormatSeqField(SeqColumn::Voltage, r.set.centivolts) + ',' +
                       FormatSeqField(SeqColumn::Current, r.set.milliamps) + ',' +
                       (r.set.output ? "1," : "0,");
    // Without a voltage both it and the power stay empty, but their commas remain so that the
    // later columns keep their places.
    text += (r.volts ? FormatFixed(*r.volts, 2) : std::string()) + ',' + FormatFixed(r.amps, 3) +
            ',' + (r.volts ? FormatFixed(*r.volts * r.amps, 3) : std::string()) + ',' + r.endedBy;
    for (double value : {r.stepAh, r.stepWh, r.runAh, r.runWh})
        text += ',' + FormatFixed(value, 6);
    return text + "\r\n";
}

std::string SequenceRunCsv(const std::vector<SeqRunRow>& rows)
{
    // No line end is added after this header, unlike in WriteSequence, so the constant has to
    // bring its own.
    std::string text = SequenceRunHeader;
    for (const SeqRunRow& r : rows)
        text += SequenceRunLine(r);
    return text;
}

std::int64_t PassMs(const std::vector<SeqStep>& steps)
{
    // An index one past the last step makes the offset the length of the whole list.
    return StepOffsetMs(steps, int(steps.size()));
}

std::int64_t StepOffsetMs(const std::vector<SeqStep>& steps, int index)
{
    std::int64_t ms = 0;
    // Sums the durations before index; 0 gives 0, and an index past the end stops at the last
    // step. The sum is 64 bits wide because 25 steps of the longest duration already exceed 32
    // bits.
    for (int k = 0; k < index && k < int(steps.size()); ++k)
        ms += std::int64_t(steps[std::size_t(k)].deciseconds) * 100;
    return ms;
}

std::string FormatClock(std::int64_t ms)
{
    // Rounding up keeps a countdown above 00:00 until the time is really over: 59001 ms shows as
    // 01:00. Zero and negative times show 00:00, and hours appear from 3600 seconds on, without a
    // leading zero.
    const std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000; // a part second counts whole
    auto two = [](std::int64_t n) { return std::string(n < 10 ? 1 : 0, '0') + std::to_string(n); };
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s);
}
