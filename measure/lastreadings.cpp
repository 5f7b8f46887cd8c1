/*
 * Folds panel events one at a time into a LastReadings: an answered measurement or status read
 * replaces the value of its kind, and an unanswered one empties it.
 */
#include "measure/lastreadings.h"

#include "control/commands.h"

void FollowReadings(LastReadings& last, const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    switch (event.kind) {
    case Kind::Voltage:
    case Kind::Current:
        (event.kind == Kind::Voltage ? last.volts : last.amps) = event.value;
        // The test is for presence, not size: a measured 0.0 counts as answered.
        ++(event.value ? last.answered : last.unanswered);
        break;
    case Kind::Status:
        last.status = event.status;
        // An answered status read is not counted, since answered is for measurements; a silent one
        // does raise unanswered.
        if (event.status)
            last.statusAt = std::chrono::steady_clock::now();
        else
            ++last.unanswered;
        break;
    case Kind::SetVoltage:
        // A garbled read-back holds no set-point.
        last.setVoltage = IsVoltageText(event.text) ? event.text : std::string();
        break;
    case Kind::SetCurrent:
        last.setCurrent = IsCurrentText(event.text) ? event.text : std::string();
        break;
    case Kind::Disconnected:
        last.volts.reset();
        last.amps.reset();
        last.setVoltage.clear();
        last.setCurrent.clear();
        last.status.reset();
        last.statusAt.reset();
        break; // the counters go on: Prometheus expects them never to fall
    default:
        break;
    }
}
