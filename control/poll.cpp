// The 100 ms poll and its two-slot command queue.
//
// Each tick does one piece of work on the line: send one waiting command (and
// read the status after it), or take one measurement, current and voltage in
// turn. A slot is emptied only after its send has returned, so a send that
// fails leaves the command waiting for the next tick.
#include "ui/Korad.h"

#include "control/commands.h"

void TForm1::SetNextCommand(const std::string& command)
{
    if (!ComPort1.Connected())
        return;
    if (!Timer1.Enabled()) {
        std::string reply;
        Sende_Empfange(command, 0, reply);
        GetStatus();
    } else if (nextCommand1.empty()) {
        nextCommand1 = command;
    } else {
        nextCommand2 = command; // only the latest of a burst survives
    }
}

void TForm1::Timer1Timer()
{
    std::string reply;
    if (!nextCommand1.empty()) {
        Sende_Empfange(nextCommand1, 0, reply);
        nextCommand1.clear();
        GetStatus();
    } else if (!nextCommand2.empty()) {
        Sende_Empfange(nextCommand2, 0, reply);
        nextCommand2.clear();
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
        if (!(status & cmd::OvpBit))
            ovpShape->setBrush(Gray); // the status never turns OVP red
        ocpShape->setBrush(status & cmd::OcpBit ? Red : Gray);
        outputShape->setBrush(status & cmd::OutputBit ? Red : Gray);
    }
    AppendMemo(StatusTrace(reply));
    NotifyAddOns({PanelEvent::Kind::Status,
                  {},
                  reply.empty() ? std::nullopt : std::optional<unsigned char>(reply[0]),
                  {}});
}

void TForm1::Button7Click() { GetStatus(); }
