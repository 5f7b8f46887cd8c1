// A sequence of set-points: its steps, the step file, the ramp, the schedule
// and the words of the status line. Values are held in the supply's own
// resolution (10 mV, 1 mA, 0.1 s) as whole numbers, so a file written and read
// back gives the same steps, and no decimal is ever written with a comma.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SeqStep {
    int centivolts = 0;      // 0 .. 3099: 0.00 to 30.99 V
    int milliamps = 0;       // 0 .. 5099: 0.000 to 5.099 A
    bool output = false;     // the output on during the step
    int deciseconds = 10;    // 10 .. 864000: 1.0 to 86400.0 s
    int untilMilliamps = -1; // -1: none; else 0 .. 5099: the step ends once the current falls below
    int untilCentivolts = -1; // -1: none; else 0 .. 3099: the step ends once the voltage rises above
    int untilMilliampHours = -1; // -1: none; else 0 .. 999999: the step ends once its charge passes
    bool operator==(const SeqStep&) const = default;
};

// The table's and the file's columns, in their order.
enum class SeqColumn { Voltage, Current, Output, Duration, Until, UntilVolts, UntilCharge };
inline constexpr int SeqColumns = 7;

// A file has the first five columns, six or all seven: the header tells which.
// Files are written with the sixth or seventh only when a step uses it (or a
// later one), so that tools that know five columns keep reading them.
inline constexpr const char* SequenceHeader =
    "voltage_V,current_A,output,duration_s,until_current_below_A";
inline constexpr const char* SequenceHeaderWithVoltage =
    "voltage_V,current_A,output,duration_s,until_current_below_A,until_voltage_above_V";
inline constexpr const char* SequenceHeaderWithCharge =
    "voltage_V,current_A,output,duration_s,until_current_below_A,until_voltage_above_V,"
    "until_charge_above_Ah";
inline constexpr int MaxSequenceSteps = 10000;
inline constexpr int MaxSequenceLine = 200; // characters of one line, its end not counted
// A file longer than this holds too many or too long lines: the reader needs no more.
inline constexpr std::size_t MaxSequenceBytes =
    std::size_t(MaxSequenceSteps + 1) * (MaxSequenceLine + 2) + 3 + 1;

// One value as the user types it or the file holds it (blanks around it are
// dropped; '.' is the only decimal separator). Output: "1"/"0" (also "on"/"off").
// Until (either): an empty text is "none" (-1). Returns why the text is refused, naming
// the allowed range, or nothing when value has been set.
std::optional<std::string> ParseSeqField(SeqColumn column, std::string_view text, int& value);
// The value as the file writes it and the table shows it: "12.34", "1.234",
// "1" or "0", "60.0", "" for no cut-off.
bool IsCutOff(SeqColumn column);
std::string FormatSeqField(SeqColumn column, int value);
int SeqFieldOf(const SeqStep& step, SeqColumn column);
void SetSeqField(SeqStep& step, SeqColumn column, int value);
// "0.00 to 30.99" and so on.
std::string SeqRange(SeqColumn column);
// The file's name of the column: voltage_V ...
std::string SeqColumnName(SeqColumn column);

// The step file: the header, then one row a step, CR LF after every line.
std::string WriteSequence(const std::vector<SeqStep>& steps);
// Reads a step file (CR LF or LF; a UTF-8 byte order mark is passed over).
// Returns "line N: what is wrong" for a file it refuses; steps is then untouched.
std::optional<std::string> ReadSequence(std::string_view bytes, std::vector<SeqStep>& steps);

// A linear ramp of count steps (2 .. 1000) from the start to the end values,
// each rounded to the supply's resolution; the end points are exact.
struct RampSpec {
    int startCentivolts = 0, endCentivolts = 0;
    int startMilliamps = 0, endMilliamps = 0;
    int count = 2;
    int deciseconds = 10;
    bool output = true;
};
std::vector<SeqStep> Ramp(const RampSpec& spec);
// The shortest duration (deciseconds) a ramp's steps need on the line when it
// is appended after before (none: it starts an empty table, and its first step
// sends all its values).
int RampMinDeciseconds(const RampSpec& spec, const SeqStep* before);

// The commands a step sends, in their order: only what differs from the step
// before it (previous none: the run's first step, which sends all three); a
// step that switches the output off sends "OUT0" first, one that switches it
// on sends "OUT1" last. Of its two values, the one that lowers goes first (a
// lower current limit before a higher voltage, a lower voltage before a
// higher limit), so the supply passes only through states that neither
// neighbouring step exceeds. The run's first step orders its values against
// held, what the supply holds (none: not known).
std::vector<std::string> StepCommands(const SeqStep& step, const SeqStep* previous,
                                      const SeqStep* held = nullptr);

// What the line needs for a step: each command an exchange and the status read
// after it (the status asks for 50 bytes and waits out the read time-out for
// the one that comes), and a cut-off its readings.
inline constexpr std::int64_t CommandLineMs = 500, ReadingLineMs = 120;
inline constexpr int CutOffReadings = 3; // consecutive readings below the cut-off
std::int64_t StepLineMs(const SeqStep& step, const SeqStep* previous);
// The first step too short for what the line needs (with more than one pass,
// the first step also follows the last), and the shortest duration that works.
struct ShortStep {
    int index = 0;
    int deciseconds = 0;
};
std::optional<ShortStep> FirstShortStep(const std::vector<SeqStep>& steps, int passes,
                                        int first = 0);

// Milliseconds of a whole plan (none: repeated forever), for "time at a glance".
std::optional<std::int64_t> PlanMs(const std::vector<SeqStep>& steps, int passes);

// One row of a run's export: a current reading the supply answered, the
// latest answered voltage with it, and where in the plan it was taken.
struct SeqRunRow {
    QDateTime time; // local
    std::int64_t elapsedMs = 0;
    int step = 0, pass = 0; // from 1
    SeqStep set;
    std::optional<double> volts;
    double amps = 0.0;
    std::string endedBy; // on a step's last row: why it ended early ("current", "voltage",
                         // "charge", "next")
    // Charge and energy up to this reading, in the step and in the run: the
    // trapezoid between the answered readings of a step (energy only where
    // both readings have a voltage); nothing is counted across a step's start.
    double stepAh = 0.0, stepWh = 0.0, runAh = 0.0, runWh = 0.0;
};
inline constexpr const char* SequenceRunHeader =
    "time,elapsed_s,step,pass,set_voltage_V,set_current_A,output,voltage_V,current_A,power_W,"
    "ended_by,step_charge_Ah,step_energy_Wh,charge_Ah,energy_Wh\r\n";
std::string SequenceRunLine(const SeqRunRow& row);
std::string SequenceRunCsv(const std::vector<SeqRunRow>& rows);

// Milliseconds of one pass, and where step k starts in it.
std::int64_t PassMs(const std::vector<SeqStep>& steps);
std::int64_t StepOffsetMs(const std::vector<SeqStep>& steps, int index);

// "00:41", "12:30", "1:02:03".
std::string FormatClock(std::int64_t ms);
