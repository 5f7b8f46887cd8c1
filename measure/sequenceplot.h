// The Sequence window's plot, against the run's elapsed time: the plan as step
// lines (set voltage light blue and wide, set current light red and narrower
// on top, so neither hides the other where they meet), each on its own scale
// (volts on the left, amperes on the right), and over it what a run did as it
// happened: the voltage and current the supply answered as lines in their
// colours, steps ended early by a cut-off where they ended, pauses shaded. A
// legend names the lines; a cursor reads out time, voltage and current.
// Drawn at the painter's device pixel ratio, the lines as whole device pixels
// column by column: the work grows with the pixels and the readings in view,
// not with the number of steps.
#pragma once

#include "control/panelevent.h"
#include "control/sequence.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QSize>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QPainter;

// The plot's size in the window at first (logical pixels).
inline constexpr int SeqPlotWidth = 680;
inline constexpr int SeqPlotHeight = 200;
// The lines' colours, as the legend shows them: the plan light, the readings strong.
inline constexpr QRgb SeqPlanVolts = qRgb(165, 190, 255), SeqPlanAmps = qRgb(255, 140, 140);
inline constexpr QRgb SeqMeasuredVolts = qRgb(0, 0, 230), SeqMeasuredAmps = qRgb(215, 0, 0);

struct SeqReading {
    std::int64_t ms; // since Run
    double value;    // as the supply answered it
};

// What a run did on its own clock (milliseconds since Run): when each step
// began, the pauses, the end, and every voltage and current the supply
// answered. Fed from the run's changes (Follow) and the panel's readings
// (Heard); nothing in it is computed. A run of days stays bounded: past
// MaxReadings of a kind every second one is let go (and from then on every
// second one kept), past MaxBegins the older half of the steps.
class SeqTrace {
public:
    struct Began {
        std::int64_t ms;
        int step, pass; // from 0
    };
    struct Pause {
        std::int64_t from, to; // to < 0: still paused
    };
    static constexpr std::size_t MaxReadings = std::size_t(1) << 20;
    static constexpr std::size_t MaxBegins = std::size_t(1) << 20;

    void Clear();
    // The run as it stands at ms: a new run, a new step, a pause, a resume, the end.
    void Follow(bool active, bool paused, int step, int pass, std::int64_t ms);
    // A reading the panel heard while the run was active (unanswered ones are passed over).
    void Heard(const PanelEvent& event, std::int64_t ms);

    bool Started() const { return started_; }
    bool Running() const { return running_; }
    std::int64_t EndMs() const { return endMs_; } // -1 while running
    const std::vector<Began>& Begins() const { return begins_; }
    const std::vector<Pause>& Pauses() const { return pauses_; }
    const std::vector<SeqReading>& Volts() const { return volts_.kept; }
    const std::vector<SeqReading>& Amps() const { return amps_.kept; }
    double MaxVolts() const { return volts_.max; }
    double MaxAmps() const { return amps_.max; }
    // Readings further apart than this are not joined by a line: in a run one
    // comes every 0.2 s, or after a step's commands (up to 1.5 s).
    std::int64_t GapMs() const;

private:
    struct Channel {
        std::vector<SeqReading> kept;
        int stride = 1, skipped = 0;
        double max = 0.0;
        void Add(std::int64_t ms, double value);
    };
    bool started_ = false, running_ = false;
    std::int64_t endMs_ = -1;
    std::vector<Began> begins_;
    std::vector<Pause> pauses_;
    Channel volts_, amps_;
};

// What the plot shows: a plan, and the run that ran it (or none: the plan as
// it would run from its first step now).
struct SeqPlotData {
    const std::vector<SeqStep>* steps = nullptr;
    int passes = 1;                     // 0: forever
    const SeqTrace* run = nullptr;      // none: no run shown
    std::int64_t nowMs = -1;            // while the run is active: its elapsed time
    std::optional<std::int64_t> leftMs; // while active: until it ends at the latest (none: forever)
};

// The steps on the run's time axis: the run's own steps where it has been, the
// schedule from the present step on.
class SeqTimeline {
public:
    explicit SeqTimeline(const SeqPlotData& data);
    std::int64_t EndMs() const { return end_; } // the axis' whole length
    int StepAt(std::int64_t ms) const;          // -1: no step of the plan then
    bool PausedAt(std::int64_t ms) const;

private:
    int ScheduledStep(std::int64_t ms) const;
    const SeqPlotData& data_;
    std::vector<std::int64_t> offsets_; // each step's start in a pass; the pass's length last
    std::int64_t pastEnd_ = 0;          // the run's own steps end here
    std::int64_t futureFrom_ = 0, futureEnd_ = 0;
    int futureStep_ = 0;
    std::int64_t end_ = 0;
};

// The part of the axis shown, and where the cursor stands (none: no cursor).
struct SeqPlotView {
    std::int64_t startMs = 0, spanMs = 0; // spanMs 0: the whole axis
    std::optional<std::int64_t> cursorMs;
    bool focused = false;
};
inline constexpr std::int64_t MinSpanMs = 2000; // zoomed in no further

// The view as shown on an axis of endMs: within it, never narrower than MinSpanMs.
SeqPlotView ShownView(const SeqPlotView& view, std::int64_t endMs);

// The plotting area of a plot of the given size (logical pixels).
struct SeqFrame {
    int left, top, width, height;
};
SeqFrame SequencePlotFrame(QSize size, const QFont& font);

void DrawSequencePlot(QPainter& painter, QSize size, const SeqPlotData& data,
                      const SeqPlotView& view, const QFont& font);

// The cursor's read-out at ms: the time, the voltage and current the supply
// answered nearest to it (within nearMs; none is made up), and the plan's
// values then: "At 01:23.4: 4.18 V, 0.512 A measured; set 4.20 V, 1.000 A".
std::string SequenceReadout(const SeqPlotData& data, std::int64_t ms, std::int64_t nearMs);
// The read-out as a plot of this size shows it (a reading counts as near
// within a second or a pixel column): empty without a cursor in view.
std::string SequenceCursorText(QSize size, const QFont& font, const SeqPlotData& data,
                               const SeqPlotView& view);

// Elapsed time as the plot writes it: "01:23", "1:02:03", with tenths "01:23.4".
std::string FormatElapsed(std::int64_t ms, bool tenths);

// The time axis: milliseconds between labelled ticks, for a span shown with
// at most maxLabels labels.
std::int64_t ChooseTickMs(std::int64_t spanMs, int maxLabels);

// The smallest of 1, 2, 5 times a power of ten that is at least value.
double NiceCeiling(double value);

// The plan's length under the table: "Plan: 02:02 a pass, 06:06 in all; run
// now, it ends at 14:32". "at most" when a step has a cut-off (it may end
// early), "at the latest" with the end then. While a run is active, leftMs is
// its time left and the end is counted from now.
std::string PlanText(const std::vector<SeqStep>& steps, int passes, const QDateTime& now,
                     bool running, std::optional<std::int64_t> leftMs);
