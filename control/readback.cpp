// Set-points: changes by hand and from the add-ons into the queue, and the
// read-back that shows what the supply holds.
#include "control/supply.h"

#include "control/commands.h"

#include <algorithm>

void TSupply::SetVoltage_st(const std::string& text) { HandCommand(cmd::VoltagePrefix + text); }

void TSupply::SetCurrent_st(const std::string& text) { HandCommand(cmd::CurrentPrefix + text); }

void TSupply::HandCommand(const std::string& command)
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, command});
    SetNextCommand(command);
    const bool setPoint = command.rfind(cmd::VoltagePrefix, 0) == 0 ||
                          command.rfind(cmd::CurrentPrefix, 0) == 0;
    if (setPoint)
        RestartReadBack();
}

void TSupply::SendFromAddOn(const std::string& command) { SendAndFollow(command, false); }

void TSupply::SendFromScript(const std::string& command)
{
    shortStatusNext_ = Timer1.Enabled() && QueueEmpty();
    SendAndFollow(command, false);
}

void TSupply::SendRunCommand(const std::string& command) { SendAndFollow(command, true); }

void TSupply::SendAndFollow(const std::string& command, bool byRun)
{
    QueueCommand(command, byRun);
    if (!line_->Connected())
        return; // dropped: the sliders stay with the supply's last word
    const std::string_view text =
        std::string_view(command).substr(std::min<std::size_t>(6, command.size()));
    const bool volts = command.rfind(cmd::VoltagePrefix, 0) == 0 && IsVoltageText(text);
    const bool amps = command.rfind(cmd::CurrentPrefix, 0) == 0 && IsCurrentText(text);
    if (!volts && !amps)
        return;
    const SetPointReply shown = volts ? DecodeSetVoltage(text) : DecodeSetCurrent(text);
    readBackActive = true; // the sliders' handlers show the text and send nothing
    emit SetPointShown(volts, *shown.coarse, *shown.fine);
    readBackActive = false;
}

void TSupply::RestartReadBack()
{
    Timer3.setEnabled(false);
    Timer3.setEnabled(true);
}

void TSupply::Timer3Timer()
{
    readBackActive = true;
    try {
        GetSetVoltage();
        GetSetCurrent();
    } catch (...) {
        readBackActive = false;
        throw;
    }
    if (!setVoltageText.empty() && !setCurrentText.empty())
        Timer3.setEnabled(false);
    readBackActive = false;
}

void TSupply::GetSetVoltage()
{
    ReadSetPoint(true);
    NotifyAddOns({PanelEvent::Kind::SetVoltage, {}, {}, setVoltageText});
}

void TSupply::GetSetCurrent()
{
    ReadSetPoint(false);
    NotifyAddOns({PanelEvent::Kind::SetCurrent, {}, {}, setCurrentText});
}

// One set-point query: the reply and its value (which falls back when a piece
// does not parse), then the view's sliders (each one that moves runs its change
// handler, which sends nothing during a read-back).
void TSupply::ReadSetPoint(bool volts)
{
    std::string reply;
    Sende_Empfange(volts ? cmd::SetVoltage : cmd::SetCurrent, cmd::ValueReply, reply);
    (volts ? setVoltageText : setCurrentText) = reply;
    const SetPointReply decoded = volts ? DecodeSetVoltage(reply) : DecodeSetCurrent(reply);
    (volts ? setVoltageValue : setCurrentValue) = decoded.value;
    emit SetPointRead(volts, reply, decoded);
}
