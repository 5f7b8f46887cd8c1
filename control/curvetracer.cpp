#include "control/curvetracer.h"

#include "control/commands.h"

#include <QDateTime>
#include <algorithm>

namespace {
// Before the first point is done: a command tick with its status read, the
// settle time, and a tick for each reading of either quantity.
constexpr double CommandTick = 0.35, ReadingTick = 0.105;
} // namespace

std::optional<QString> TCurveTracer::Start(const SweepSettings& settings)
{
    if (Running())
        return QStringLiteral("A sweep is running already.");
    if (!host_.Polling())
        return QStringLiteral("Connect to the supply first.");
    PointList list = SweepPoints(settings);
    if (!list.error.isEmpty())
        return list.error;
    if (!host_.ClaimRun(QStringLiteral("I-V 1/%1").arg(list.points.size())))
        return QStringLiteral("Another run (a sequence) is going on: stop it first.");
    settings_ = settings;
    points_ = std::move(list.points);
    if (int(curves_.size()) >= MaxCurves)
        curves_.erase(curves_.begin()); // the oldest makes room
    curves_.push_back({settings_, QDateTime::currentDateTime(), {}, nextNumber_++});
    index_ = 0;
    current_ = PointReadings{points_[0]};
    waiting_.clear();
    outputOn_ = limited_ = false;
    silent_ = 0;
    started_ = lastStatus_ = Now();
    turned_.clear();
    // The order of the first commands depends on what the supply holds: it is
    // asked first, its set values and its output, not taken from the sliders.
    heldCentivolts_.reset();
    heldMilliamps_.reset();
    heldOutput_.reset();
    phase_ = Phase::Asking;
    host_.RequestStatus();
    host_.RequestReadBack();
    word_ = QStringLiteral("Running.");
    Changed();
    return std::nullopt;
}

void TCurveTracer::OnSetPoint(bool volts, const std::string& reply)
{
    if (phase_ != Phase::Asking)
        return;
    const SetPointReply told = volts ? DecodeSetVoltage(reply) : DecodeSetCurrent(reply);
    if (!told.coarse || !told.fine) { // its stand-in value was never said by the supply
        End(QStringLiteral("Stopped: the supply did not tell its set values."), true);
        return;
    }
    (volts ? heldCentivolts_ : heldMilliamps_) =
        volts ? ToCentivolts(told.value) : ToMilliamps(told.value);
    StartSending();
}

// Once the supply has told all three, the sweep's first commands go out.
void TCurveTracer::StartSending()
{
    if (!heldCentivolts_ || !heldMilliamps_ || !heldOutput_)
        return;
    const std::vector<std::string> start =
        StartCommands(settings_, points_[0], {*heldCentivolts_, *heldMilliamps_, *heldOutput_});
    waiting_.assign(start.begin(), start.end());
    phase_ = Phase::Sending;
    SendWaiting();
}

void TCurveTracer::Stop(const QString& why)
{
    if (Running())
        End(why, true);
}

void TCurveTracer::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    switch (event.kind) {
    case Kind::Tick:
        OnTick();
        break;
    case Kind::Voltage:
    case Kind::Current:
        OnReading(event.kind == Kind::Voltage, event.value);
        break;
    case Kind::Status:
        OnStatus(event.status);
        break;
    case Kind::SetVoltage:
    case Kind::SetCurrent:
        OnSetPoint(event.kind == Kind::SetVoltage, event.text);
        break;
    case Kind::Disconnected: // the end reaches the supply only while its port is still open
        if (Running())
            End(QString::fromLatin1(DisconnectReason(event.text)) + '.', true);
        break;
    case Kind::HandChange: // the end goes out first, the user's command after it
        if (Running())
            End(QStringLiteral("Stopped: you changed the supply by hand."), true);
        break;
    case Kind::Closing:
        if (Running())
            End(QStringLiteral("Stopped: the panel closed."), false); // it sends "OUT0" itself
        break;
    default:
        break;
    }
}

void TCurveTracer::OnTick()
{
    if (phase_ == Phase::Idle)
        return;
    SendWaiting();
    const double now = Now();
    if (phase_ == Phase::Sending && waiting_.empty() && host_.QueueEmpty()) {
        // The point's command has gone out: from here on it settles.
        outputOn_ = true;
        settleEnd_ = now + settings_.settleSeconds;
        phase_ = Phase::Settling;
    }
    // A reading counts when its query is written after the settle time: the
    // next tick writes its query WritePause after it starts, that is after now.
    if (phase_ == Phase::Settling && now + WritePause >= settleEnd_) {
        phase_ = Phase::Collecting;
        if (HoldsCompliance(settings_))
            host_.RequestStatus(); // does the supply limit the current at this point?
    }
    if (now - lastStatus_ >= StatusEvery) {
        host_.RequestStatus();
        lastStatus_ = now;
    }
}

void TCurveTracer::OnReading(bool volts, std::optional<double> value)
{
    if (phase_ == Phase::Idle)
        return;
    if (!value) { // no measurement: it counts for nothing
        if (++silent_ >= SilentReadings)
            End(QStringLiteral("Stopped: the supply does not answer."), true);
        return;
    }
    silent_ = 0;
    if (phase_ != Phase::Collecting)
        return; // taken before the point was set or had settled
    if (volts) {
        if (current_.volts < settings_.readings)
            current_.AddVolts(*value);
    } else if (current_.amps < settings_.readings) {
        current_.AddAmps(*value);
    }
    if (!current_.Complete(settings_.readings))
        return;
    curves_.back().points.push_back(current_);
    std::optional<QString> limit =
        limited_ ? std::optional<QString>(
                       QStringLiteral("Stopped at %1 V: the supply limits the current to %2 A, "
                                      "the stop current.")
                           .arg(QString::number(current_.MeanVolts(), 'f', 2),
                                QString::number(current_.MeanAmps(), 'f', 3)))
                 : LimitReached(settings_, current_);
    if (!limit)
        NextPoint();
    else if (settings_.bothDirections && !current_.point.returning && index_ > 0)
        TurnRound(*limit);
    else
        End(*limit, true);
}

// On the way out a limit turns the sweep round: the points already set are
// traced back down from the one before the limit, as the way back.
void TCurveTracer::TurnRound(QString limit)
{
    points_.resize(index_ + 1);
    for (std::size_t i = index_; i-- > 0;) {
        SweepPoint back = points_[i];
        back.returning = true;
        points_.push_back(back);
    }
    turned_ = limit.replace(QStringLiteral("Stopped"), QStringLiteral("Turned round"));
    word_ = QStringLiteral("Running. ") + turned_;
    NextPoint();
}

void TCurveTracer::OnStatus(std::optional<unsigned char> status)
{
    if (phase_ == Phase::Idle || !status)
        return;
    lastStatus_ = Now();
    if (phase_ == Phase::Asking) {
        heldOutput_ = bool(*status & cmd::OutputBit);
        StartSending();
        return;
    }
    if (phase_ == Phase::Collecting && HoldsCompliance(settings_) &&
        (*status & cmd::OutputBit) && !(*status & cmd::ConstantVoltageBit))
        limited_ = true;
    if (!outputOn_ || (*status & cmd::OutputBit))
        return;
    End(*status & cmd::OcpBit
            ? QStringLiteral("Stopped: the output was found off; the over-current protection "
                             "tripped.")
            : QStringLiteral("Stopped: the output was found off."),
        true);
}

void TCurveTracer::SendWaiting()
{
    while (!waiting_.empty() && host_.CommandRoom()) {
        host_.SendRunCommand(waiting_.front());
        waiting_.pop_front();
    }
}

void TCurveTracer::NextPoint()
{
    if (++index_ >= points_.size()) {
        const QString done = QStringLiteral("Done: %1 points.").arg(points_.size());
        End(turned_.isEmpty() ? done : done + QLatin1Char(' ') + turned_, true);
        return;
    }
    current_ = PointReadings{points_[index_]};
    limited_ = false;
    waiting_.assign(1, PointCommand(settings_, points_[index_]));
    phase_ = Phase::Sending;
    Mark();
    SendWaiting();
    Changed();
}

void TCurveTracer::End(const QString& why, bool applyEnd)
{
    phase_ = Phase::Idle;
    // A curve that ended before it turned went one way: its legend says so.
    TracedCurve& curve = curves_.back();
    if (std::none_of(curve.points.begin(), curve.points.end(),
                     [](const PointReadings& p) { return p.point.returning; }))
        curve.settings.bothDirections = false;
    waiting_.clear();
    word_ = why;
    Changed();
    host_.EndRun(applyEnd && settings_.outputOffAtEnd);
    // The sweep's commands bypassed the sliders: show what the supply holds now.
    if (applyEnd && host_.Polling())
        host_.RequestReadBack();
}

void TCurveTracer::Clear()
{
    if (Running())
        curves_.erase(curves_.begin(), curves_.end() - 1);
    else
        curves_.clear();
    Changed();
}

int TCurveTracer::PointsDone() const
{
    return curves_.empty() ? 0 : int(curves_.back().points.size());
}

double TCurveTracer::SecondsLeft() const
{
    if (!Running())
        return 0.0;
    const int done = PointsDone();
    const int left = PointsInAll() - done;
    if (done == 0)
        return left *
               (CommandTick + settings_.settleSeconds + 2 * settings_.readings * ReadingTick);
    return (Now() - started_) / done * left;
}

void TCurveTracer::Mark()
{
    host_.SetRunMark(QStringLiteral("I-V %1/%2").arg(index_ + 1).arg(points_.size()));
}

void TCurveTracer::Changed()
{
    if (changed)
        changed();
}

CurveSnapshot TCurveTracer::Snapshot() const
{
    return {Running(), curves_, PointsDone(), PointsInAll(), Running() ? SecondsLeft() : 0.0,
            word_};
}
