#include "control/sequencer.h"

#include "control/commands.h"
#include "measure/format.h"

#include <algorithm>

namespace {
const char* const HandText = "Stopped: changed by hand";
const char* const TripText = "Stopped: the supply switched its output off (protection tripped?)";

std::string Mark(int index, std::size_t count)
{
    return "SEQ " + std::to_string(index + 1) + "/" + std::to_string(count);
}
} // namespace

std::optional<std::string> TSequencer::Start(std::vector<SeqStep> steps, int passes, bool keepLast,
                                             int first)
{
    if (std::optional<std::string> why = WhyNot(steps, passes, first))
        return why;
    if (!host_.ClaimRun(QString::fromStdString(Mark(0, steps.size()))))
        return "Another automated run is active.";
    const std::int64_t now = host_.NowMs();
    steps_ = std::move(steps);
    passes_ = std::max(passes, 0);
    keepLast_ = keepLast;
    state_ = SeqState::Running;
    pass_ = 0;
    origin_ = now - StepOffsetMs(steps_, first); // the schedule as if run from the first step
    startedAt_ = now;
    lastStatus_ = now;
    below_ = above_ = silent_ = 0;
    endedEarly_ = -1;
    fresh_ = true;
    first_ = first;
    lastVolts_.reset();
    ended_.clear();
    rows_.clear();
    rowHeld_ = false;
    runAh_ = runWh_ = doneAh_ = doneWh_ = stepAh_ = stepWh_ = 0.0;
    BeginStep(first);
    return std::nullopt;
}

std::optional<std::string> TSequencer::WhyNot(const std::vector<SeqStep>& steps, int passes,
                                              int first) const
{
    if (Active())
        return "A sequence runs already.";
    if (steps.empty())
        return "The table has no steps.";
    if (first < 0 || first >= int(steps.size()))
        return "There is no step " + std::to_string(first + 1) + ".";
    if (const std::optional<ShortStep> short_ = FirstShortStep(steps, passes, first))
        return "Step " + std::to_string(short_->index + 1) +
               " is too short for the line: what it sends and reads takes about " +
               FormatSeqField(SeqColumn::Duration, short_->deciseconds) +
               " s; give it at least that long.";
    if (!host_.Polling())
        return "Not connected: connect to the supply first (\"COM-Setup\").";
    return std::nullopt;
}

void TSequencer::Pause()
{
    if (state_ != SeqState::Running)
        return;
    state_ = SeqState::Paused;
    pausedAt_ = host_.NowMs();
    Changed();
}

void TSequencer::Resume()
{
    if (state_ != SeqState::Paused)
        return;
    origin_ += host_.NowMs() - pausedAt_; // the step's clock stood still
    state_ = SeqState::Running;
    below_ = above_ = 0;
    Changed();
}

void TSequencer::Stop()
{
    if (Active())
        Finish("Stopped.", true);
}

void TSequencer::NextStep()
{
    if (state_ == SeqState::Running)
        EndStepEarly("next", host_.NowMs());
}

std::int64_t TSequencer::StepStart() const
{
    return origin_ + std::int64_t(pass_) * PassMs(steps_) + StepOffsetMs(steps_, index_);
}

std::int64_t TSequencer::StepDue() const
{
    return StepStart() + std::int64_t(steps_[std::size_t(index_)].deciseconds) * 100;
}

void TSequencer::BeginStep(int index)
{
    StepDone();
    stepAh_ = stepWh_ = 0.0;
    lastAmps_.reset();
    lastWatts_.reset();
    const SeqStep* previous = nullptr;
    if (fresh_)
        fresh_ = false; // the run's first step sends all its values
    else if (index > 0)
        previous = &steps_[std::size_t(index - 1)];
    else
        previous = &steps_.back();
    index_ = index;
    below_ = above_ = 0;
    lastVolts_.reset(); // a voltage of the step before never pairs with this one's current
    // The run's first step orders its values against what the supply holds.
    std::optional<SeqStep> held;
    if (!previous && heldCentivolts_ && heldMilliamps_ && heldOutput_.value_or(true))
        held = SeqStep{*heldCentivolts_, *heldMilliamps_, true, 10, -1, -1};
    const std::vector<std::string> commands =
        StepCommands(steps_[std::size_t(index)], previous, held ? &*held : nullptr);
    pending_.assign(commands.begin(), commands.end());
    handed_.clear();
    host_.SetRunMark(QString::fromStdString(Mark(index, steps_.size())));
    Feed();
    Changed();
}

// Hands the step's commands over while the queue keeps them in order.
void TSequencer::Feed()
{
    bool setPoint = false;
    while (!pending_.empty() && host_.CommandRoom()) {
        const std::string command = pending_.front();
        pending_.pop_front();
        handed_.push_back(command);
        setPoint = setPoint || command.find(':') != std::string::npos;
        host_.SendRunCommand(command);
    }
    if (setPoint)
        host_.RequestReadBack();
}

void TSequencer::Advance(std::int64_t now)
{
    if (state_ != SeqState::Running || !pending_.empty() || now + LeadMs < StepDue())
        return;
    // The next step follows once this one's commands have gone, late or not:
    // none is skipped, and the schedule stays on the run's clock.
    if (index_ + 1 < int(steps_.size())) {
        endedEarly_ = -1;
        BeginStep(index_ + 1);
        return;
    }
    if (passes_ != 0 && pass_ + 1 >= passes_) {
        const std::size_t n = steps_.size();
        const std::string steps = first_ == 0 ? std::to_string(n) + (n == 1 ? " step" : " steps")
                                              : "steps " + std::to_string(first_ + 1) + " to " +
                                                    std::to_string(n) + " of the first pass";
        Finish("Finished: " + steps + ", " + std::to_string(passes_) +
                   (passes_ == 1 ? " pass." : " passes."),
               true, false, true);
        return;
    }
    ++pass_;
    endedEarly_ = -1;
    BeginStep(0);
}

void TSequencer::Finish(const std::string& line, bool applyEnd, bool outputStaysOn, bool planEnded)
{
    // The step's commands that have not reached the supply: none of them
    // (the step before stays whole), or the rest, which the end completes.
    const std::size_t waiting =
        std::min(handed_.size(), std::size_t(std::max(0, host_.RunCommandsWaiting())));
    const std::size_t reached = handed_.size() - waiting;
    std::vector<std::string> rest;
    if (reached > 0) {
        rest.assign(handed_.end() - std::ptrdiff_t(waiting), handed_.end());
        rest.insert(rest.end(), pending_.begin(), pending_.end());
    }
    const bool switchOff = applyEnd && !keepLast_;
    StepDone();
    ended_ = line;
    if (applyEnd && (keepLast_ || outputStaysOn) && !planEnded)
        ended_ += Kept(rest, reached);
    pending_.clear();
    handed_.clear();
    state_ = SeqState::Idle;
    endedAt_ = host_.NowMs();
    host_.EndRun(switchOff, applyEnd ? rest : std::vector<std::string>());
    Changed();
}

// Which step of the plan the supply holds after an end that keeps the values.
std::string TSequencer::Kept(const std::vector<std::string>& rest, std::size_t reached) const
{
    const std::string step = std::to_string(index_ + 1);
    if (reached == 0 && handed_.size() + pending_.size() > 0) {
        const bool firstOfRun = pass_ == 0 && index_ == first_;
        if (firstOfRun)
            return " The supply keeps what it held before the run (step " + step +
                   " had not begun).";
        const int before = index_ > 0 ? index_ : int(steps_.size());
        return " The supply keeps step " + std::to_string(before) + " (step " + step +
               " had not begun).";
    }
    if (!rest.empty())
        return " The supply keeps step " + step + " (its last " +
               (rest.size() == 1 ? std::string("command")
                                 : std::to_string(rest.size()) + " commands") +
               " went out as the run ended).";
    return " The supply keeps step " + step + ".";
}

void TSequencer::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    Hold(event);
    if (!Active())
        return;
    const std::int64_t now = host_.NowMs();
    switch (event.kind) {
    case Kind::Closing:
        Finish("Stopped: the panel was closed.", false); // the panel sends "OUT0" itself, last
        return;
    case Kind::Disconnected:
        // The end reaches the supply only while its port is still open.
        Finish(DisconnectReason(event.text), true);
        return;
    case Kind::HandChange:
        if (SwitchesOutputOn(event.text))
            Finish(std::string(HandText) + " (OUTPUT on: the output stays on).", true, true);
        else
            Finish(HandText, true);
        return;
    case Kind::Tick:
        Feed();
        Advance(now);
        if (Active() && now - lastStatus_ >= StatusPeriodMs && StatusFits(now))
            host_.RequestStatus();
        return;
    case Kind::Status:
        Heard(event.status.has_value());
        lastStatus_ = now;
        if (event.status && Active())
            CheckOutput(*event.status);
        return;
    case Kind::Voltage:
    case Kind::Current:
        Heard(event.value.has_value());
        if (!event.value || !Active())
            return;
        // Until the step's commands have all gone out, a reading still
        // shows the step before: it is drawn (the window's plot keeps every
        // one), but neither exported nor paired with this step's readings.
        if (event.kind == Kind::Voltage) {
            if (pending_.empty())
                lastVolts_ = event.value;
        } else if (pending_.empty()) {
            Record(*event.value, now);
        }
        CheckCutOffs(event.kind, *event.value, now);
        return;
    default:
        return;
    }
}

// Out of the way of the next step: its commands are handed over LeadMs before
// it is due, and a status read under way would hold them up.
bool TSequencer::StatusFits(std::int64_t now) const
{
    return state_ == SeqState::Paused || !pending_.empty() ||
           StepDue() - LeadMs - now >= StatusRoomMs;
}

// What the supply holds, from its answers, for the order of a run's first
// step; forgotten at a change by hand until the next read-back.
void TSequencer::Hold(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    int value = 0;
    switch (event.kind) {
    case Kind::SetVoltage:
        heldCentivolts_.reset();
        if (!ParseSeqField(SeqColumn::Voltage, event.text, value))
            heldCentivolts_ = value;
        break;
    case Kind::SetCurrent:
        heldMilliamps_.reset();
        if (!ParseSeqField(SeqColumn::Current, event.text, value))
            heldMilliamps_ = value;
        break;
    case Kind::Status:
        heldOutput_.reset();
        if (event.status)
            heldOutput_ = (*event.status & cmd::OutputBit) != 0;
        break;
    case Kind::HandChange: // what the command changes is not known until read again
        if (event.text.rfind(cmd::VoltagePrefix, 0) == 0)
            heldCentivolts_.reset();
        else if (event.text.rfind(cmd::CurrentPrefix, 0) == 0)
            heldMilliamps_.reset();
        else if (event.text == "OUT1" || event.text == "OUT0")
            heldOutput_.reset();
        else if (event.text.empty())
            Hold({Kind::Disconnected, {}, {}, {}});
        break;
    case Kind::Disconnected:
        heldCentivolts_.reset();
        heldMilliamps_.reset();
        heldOutput_.reset();
        break;
    default:
        break;
    }
}

void TSequencer::Heard(bool answered)
{
    silent_ = answered ? 0 : silent_ + 1;
    if (silent_ >= SilentExchanges)
        Finish(DisconnectReason({}), true);
}

// Judged only once every command of the step has gone out: the status read
// after the last one shows what the step has made of the output.
void TSequencer::CheckOutput(unsigned char status)
{
    if (!pending_.empty() || !host_.QueueEmpty())
        return;
    if (steps_[std::size_t(index_)].output && !(status & cmd::OutputBit))
        Finish(TripText, true);
}

void TSequencer::Record(double amps, std::int64_t now)
{
    // The trapezoid from the step's last answered reading to this one.
    if (lastAmps_)
        stepAh_ += (lastAmps_->second + amps) / 2 * double(now - lastAmps_->first) / 3.6e6;
    lastAmps_ = {now, amps};
    if (lastVolts_) {
        const double watts = *lastVolts_ * amps;
        if (lastWatts_)
            stepWh_ += (lastWatts_->second + watts) / 2 * double(now - lastWatts_->first) / 3.6e6;
        lastWatts_ = {now, watts};
    }
    runAh_ = doneAh_ + stepAh_;
    runWh_ = doneWh_ + stepWh_;
    if (rows_.size() >= MaxRunRows)
        return;
    if (rowHeld_ && OnRowDone)
        OnRowDone(rows_.back());
    SeqRunRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedMs = now - startedAt_;
    row.step = index_ + 1;
    row.pass = pass_ + 1;
    row.set = steps_[std::size_t(index_)];
    row.volts = lastVolts_;
    row.amps = amps;
    row.stepAh = stepAh_;
    row.stepWh = stepWh_;
    row.runAh = runAh_;
    row.runWh = runWh_;
    rows_.push_back(std::move(row));
    rowHeld_ = true;
}

// Readings come only while no command waits, so every one after the step's
// commands shows the step's own output.
void TSequencer::CheckCutOffs(PanelEvent::Kind kind, double value, std::int64_t now)
{
    const SeqStep& step = steps_[std::size_t(index_)];
    if (state_ != SeqState::Running || !pending_.empty())
        return;
    // The step's charge, counted in Record from this very reading.
    if (kind == PanelEvent::Kind::Current && step.untilMilliampHours >= 0 &&
        stepAh_ * 1000.0 > double(step.untilMilliampHours)) {
        EndStepEarly("charge", now);
        return;
    }
    if (kind == PanelEvent::Kind::Current && step.untilMilliamps >= 0) {
        below_ = (long long)(value * 1000.0 + 0.5) < step.untilMilliamps ? below_ + 1 : 0;
        if (below_ >= CutOffReadings)
            EndStepEarly("current", now);
    } else if (kind == PanelEvent::Kind::Voltage && step.untilCentivolts >= 0) {
        above_ = (long long)(value * 100.0 + 0.5) > step.untilCentivolts ? above_ + 1 : 0;
        if (above_ >= CutOffReadings)
            EndStepEarly("voltage", now);
    }
}

void TSequencer::EndStepEarly(const char* endedBy, std::int64_t now)
{
    const int ended = index_;
    if (!rows_.empty() && rows_.back().step == ended + 1 && rows_.back().pass == pass_ + 1)
        rows_.back().endedBy = endedBy;
    // The time the step did not use is taken off the rest of the schedule.
    origin_ -= std::max<std::int64_t>(0, StepDue() - now);
    Advance(now);
    if (Active() && index_ != ended)
        endedEarly_ = ended;
    else if (!Active())
        ended_ += " The last step ended early.";
    Changed();
}

std::int64_t TSequencer::ElapsedMs() const
{
    return (Active() ? host_.NowMs() : endedAt_) - startedAt_;
}

std::optional<std::int64_t> TSequencer::LeftMs() const
{
    if (!Active())
        return 0;
    if (passes_ == 0)
        return std::nullopt;
    return std::max<std::int64_t>(0, origin_ + std::int64_t(passes_) * PassMs(steps_) - Clock());
}

std::string TSequencer::StatusLine() const
{
    if (!Active())
        return ended_;
    const std::int64_t at = Clock();
    std::string line = state_ == SeqState::Paused ? "Paused: step " : "Step ";
    line += std::to_string(index_ + 1) + " of " + std::to_string(steps_.size()) + ", pass " +
            std::to_string(pass_ + 1);
    if (passes_ != 0)
        line += " of " + std::to_string(passes_);
    const std::int64_t duration = std::int64_t(steps_[std::size_t(index_)].deciseconds) * 100;
    line += ", " + FormatClock(std::min(StepDue() - at, duration)) + " left in the step";
    line += ", " + FormatClock(ElapsedMs() / 1000 * 1000) + " elapsed"; // whole seconds passed
    if (const std::optional<std::int64_t> left = LeftMs())
        line += ", " + FormatClock(*left) + " left in all";
    if (endedEarly_ >= 0)
        line += " (step " + std::to_string(endedEarly_ + 1) + " ended early)";
    return line;
}

// A step has ended: its last row is final, and the rows so far may reach the disk.
void TSequencer::StepDone()
{
    doneAh_ += stepAh_;
    doneWh_ += stepWh_;
    stepAh_ = stepWh_ = 0.0;
    runAh_ = doneAh_;
    runWh_ = doneWh_;
    if (rowHeld_ && OnRowDone)
        OnRowDone(rows_.back());
    rowHeld_ = false;
    if (OnStepDone && Active())
        OnStepDone();
}

std::string TSequencer::ChargeText() const
{
    std::string text = FormatFixed(runAh_, 6) + " Ah, " + FormatFixed(runWh_, 6) + " Wh";
    if (Active())
        text +=
            " (this step " + FormatFixed(stepAh_, 6) + " Ah, " + FormatFixed(stepWh_, 6) + " Wh)";
    return text;
}

void TSequencer::Changed() const
{
    if (OnChange)
        OnChange();
}

SeqSnapshot TSequencer::Snapshot() const
{
    SeqSnapshot shown;
    shown.state = state_;
    if (Active())
        shown.steps = steps_;
    shown.stepIndex = StepIndex();
    shown.pass = pass_;
    shown.statusLine = StatusLine();
    shown.measured = !rows_.empty();
    if (shown.measured)
        shown.chargeText = ChargeText();
    shown.elapsedMs = ElapsedMs();
    shown.leftMs = LeftMs();
    return shown;
}
