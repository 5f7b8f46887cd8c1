// The supply session's one hook for the work that rides along with the poll: the
// recording of the readings, the servers and the automated runs. The session tells every add-on
// what happened on the line and at the user's hand. An add-on changes the
// supply only through the queue, as CommandRoom() allows, asks for a status
// read with RequestStatus(), and never holds up a tick; an automated run does
// all that through its host (control/runhost.h), which also ends it.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct PanelEvent {
    enum class Kind {
        Tick,         // a poll tick has ended (the queue may have room again)
        Voltage,      // a voltage reading: value, or none when the supply did not answer
        Current,      // a current reading: value, or none
        Status,       // a status read: status, or none when the supply did not answer
        SetVoltage,   // the set voltage read back: text, the reply as received
        SetCurrent,   // the set current read back: text
        Disconnected, // the port closes (still open: a run's end reaches this supply)
                      // or was lost, or a new identification starts
        HandChange,   // the user changed a set-point or a switch by hand: text, its command
        Closing,      // the panel ends: "OUT0" goes out right after
    };
    Kind kind;
    std::optional<double> value;
    std::optional<unsigned char> status;
    std::string text;
};

using PanelAddOn = std::function<void(const PanelEvent&)>;

// The text of a Disconnected event raised while the port is still open, just
// before it closes (another port was picked).
inline constexpr const char* PortClosing = "closing";
// The text of the Disconnected event that starts a new identification on a
// port that may still be open (COM-Setup confirmed with OK).
inline constexpr const char* Reidentifying = "identify";
