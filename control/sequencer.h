// The run of a sequence: it follows the panel's events (app/addons.h), hands
// each step's commands to the command queue only as the queue has room, keeps
// the schedule on the run's own clock (no delay adds up), and stops itself when
// the line, the user or the supply does something it did not plan. Times are
// milliseconds of the host's monotonic clock, so tests drive it without a
// window and without waiting.
#pragma once

#include "control/panelevent.h"
#include "control/runhost.h"
#include "control/sequence.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class SeqState { Idle, Running, Paused };

// What a window shows of the run, taken where the run runs.
struct SeqSnapshot {
    SeqState state = SeqState::Idle;
    std::vector<SeqStep> steps; // the run's plan, while it runs
    int stepIndex = -1, pass = 0;
    std::string statusLine, chargeText;
    bool measured = false; // the last run has rows
    std::int64_t elapsedMs = 0;
    std::optional<std::int64_t> leftMs;
    bool Active() const { return state != SeqState::Idle; }
};

class TSequencer {
public:
    // A status read at least every 10 s: asked for after 8.5 s, it may wait
    // about 1.2 s for its place between steps.
    static constexpr std::int64_t StatusPeriodMs = 8500;
    static constexpr int SilentExchanges = 3;            // unanswered in a row: the line is lost
    // A command handed over reaches the line after the exchange's 100 ms pause:
    // a step's commands are handed over that much before the step is due.
    static constexpr std::int64_t LeadMs = 100;
    // A status read (the tick under way, then the read and its time-out) ends
    // this long before the next step's commands are due, or waits for the
    // next step: it never holds a step up.
    static constexpr std::int64_t StatusRoomMs = 700;

    explicit TSequencer(RunHost& host) : host_(host) {}
    TSequencer(const TSequencer&) = delete;
    TSequencer& operator=(const TSequencer&) = delete;

    // Starts steps, passes times (0: forever), the first pass at step first
    // (which then sends all its values). Returns why it cannot.
    std::optional<std::string> Start(std::vector<SeqStep> steps, int passes, bool keepLast,
                                     int first = 0);
    // Why Start would refuse these, short of another run claiming the panel.
    std::optional<std::string> WhyNot(const std::vector<SeqStep>& steps, int passes,
                                      int first = 0) const;
    void Pause();
    void Resume();
    void Stop();     // by the user: "At the end" applies
    void NextStep(); // the running step ends now; the rest of the schedule moves up
    void Take(const PanelEvent& event);

    SeqState State() const { return state_; }
    bool Active() const { return state_ != SeqState::Idle; }
    const std::vector<SeqStep>& Steps() const { return steps_; }
    int StepIndex() const { return Active() ? index_ : -1; }
    int Pass() const { return pass_; }
    std::string StatusLine() const;
    // What the last run measured, a row for every current reading the supply
    // answered (the first MaxRunRows of them).
    const std::vector<SeqRunRow>& RunRows() const { return rows_; }
    static constexpr std::size_t MaxRunRows = 1000000;
    // Milliseconds since the run started, and until it ends (none: forever).
    std::int64_t ElapsedMs() const;
    std::optional<std::int64_t> LeftMs() const;

    std::function<void()> OnChange; // a step began, or the run ended
    // The run log: a row is handed over once it is final (its ended_by known),
    // and every step's end is told, when the rows so far should reach the disk.
    std::function<void(const SeqRunRow&)> OnRowDone;
    std::function<void()> OnStepDone;
    // Charge and energy of the run so far (or of the last run), from its rows.
    double ChargeAh() const { return runAh_; }
    double EnergyWh() const { return runWh_; }
    // "0.012345 Ah, 0.061728 Wh", the run's (and the step's while it runs).
    std::string ChargeText() const;
    SeqSnapshot Snapshot() const;

private:
    std::int64_t StepStart() const;
    std::int64_t StepDue() const;
    std::int64_t Clock() const { return state_ == SeqState::Paused ? pausedAt_ : host_.NowMs(); }
    void Advance(std::int64_t now);
    void BeginStep(int index);
    void Feed();
    // outputStaysOn: the user's "OUTPUT on" ended it; planEnded: its last step did.
    void Finish(const std::string& line, bool applyEnd, bool outputStaysOn = false,
                bool planEnded = false);
    bool StatusFits(std::int64_t now) const;
    void Hold(const PanelEvent& event);
    std::string Kept(const std::vector<std::string>& rest, std::size_t reached) const;
    void Heard(bool answered);
    void CheckOutput(unsigned char status);
    void CheckCutOffs(PanelEvent::Kind kind, double value, std::int64_t now);
    void EndStepEarly(const char* endedBy, std::int64_t now);
    void Record(double amps, std::int64_t now);
    void Changed() const;
    void StepDone();

    RunHost& host_;
    std::vector<SeqStep> steps_;
    int passes_ = 1;
    bool keepLast_ = false;
    SeqState state_ = SeqState::Idle;
    int pass_ = 0, index_ = 0;
    std::int64_t origin_ = 0; // when the first step of the first pass would have started
    std::int64_t pausedAt_ = 0;
    std::deque<std::string> pending_; // the step's commands not yet handed over
    std::vector<std::string> handed_; // those handed over, in their order
    // What the supply holds, as last read back (none: not known since a change).
    std::optional<int> heldCentivolts_, heldMilliamps_;
    std::optional<bool> heldOutput_;
    int below_ = 0, above_ = 0, silent_ = 0;
    bool fresh_ = false;      // the run's first step: it sends all its values
    int first_ = 0;           // the step the run started at
    std::int64_t startedAt_ = 0, endedAt_ = 0;
    std::optional<double> lastVolts_; // the run's latest answered voltage
    std::vector<SeqRunRow> rows_;
    bool rowHeld_ = false; // the last row is not handed to the run log yet
    double runAh_ = 0.0, runWh_ = 0.0, stepAh_ = 0.0, stepWh_ = 0.0;
    double doneAh_ = 0.0, doneWh_ = 0.0; // of the steps that have ended
    std::optional<std::pair<std::int64_t, double>> lastAmps_, lastWatts_; // the step's last reading
    int endedEarly_ = -1; // the step before this one ended on its cut-off
    std::int64_t lastStatus_ = 0;
    std::string ended_;     // why the last run ended
};
