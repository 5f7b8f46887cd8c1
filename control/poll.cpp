// The 100 ms poll and its two-slot command queue.
//
// Each tick does one piece of work on the line: send one waiting command (and
// read the status after it), or take one measurement, current and voltage in
// turn. A slot is emptied only after its send has returned, so a send that
// fails leaves the command waiting for the next tick.
#include "ui/Korad.h"

#include "control/commands.h"
#include "control/runhost.h"

void TForm1::SetNextCommand(const std::string& command) { QueueCommand(command, false); }

void TForm1::QueueCommand(const std::string& command, bool byRun)
{
    if (!ComPort1.Connected())
        return;
    if (!Timer1.Enabled()) {
        std::string reply;
        Sende_Empfange(command, 0, reply);
        GetStatus();
    } else {
        ParkCommand(nextCommand1, nextCommand2, runSlots_, command, byRun);
    }
}

void TForm1::Timer1Timer()
{
    std::string reply;
    if (std::string* slot = SlotToSend(nextCommand1, nextCommand2)) {
        Sende_Empfange(*slot, 0, reply);
        SlotSent(*slot, nextCommand1, runSlots_);
        GetStatus();
    } else if (statusRequested_) { // an automated run watches for a protection trip
        statusRequested_ = false;
        GetStatus();
    } else {
        const bool current = readCurrentNext;
        readCurrentNext = !readCurrentNext;
        if (current)
            GetOutCurrent();
        else
            GetOutVoltage();
    }
    NotifyAddOns({PanelEvent::Kind::Tick, {}, {}, {}});
}

void TForm1::GetStatus()
{
    std::string reply;
    Sende_Empfange(cmd::Status, cmd::LongReply, reply);
    // Only the first byte is the status; a silent supply gives none, and the
    // indicators then keep what they show.
    if (!reply.empty()) {
        const auto status = static_cast<unsigned char>(reply[0]);
        // The status never turns OVP red; with its bit set the colour stays.
        ovpShape->Told(status & cmd::OvpBit ? ovpShape->Brush() : Gray);
        ocpShape->Told(status & cmd::OcpBit ? Red : Gray);
        outputShape->Told(status & cmd::OutputBit ? Red : Gray);
    }
    AppendMemo(StatusTrace(reply));
    NotifyAddOns({PanelEvent::Kind::Status,
                  {},
                  reply.empty() ? std::nullopt : std::optional<unsigned char>(reply[0]),
                  {}});
}

void TForm1::Button7Click() { GetStatus(); }
