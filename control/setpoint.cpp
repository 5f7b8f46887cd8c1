// Set-points: from the sliders and presets to the supply, and read back.
#include "ui/Korad.h"

#include "control/commands.h"

void TForm1::VoltTrackBarChange() { SetVoltage(); }
void TForm1::MilliVoltTrackBarChange() { SetVoltage(); }
void TForm1::AmpereTrackBarChange() { SetCurrent(); }
void TForm1::MilliAmpereTrackBarChange() { SetCurrent(); }

void TForm1::SetVoltage()
{
    const std::string text = VoltageText(VoltTrackBar->Position(), MilliVoltTrackBar->Position());
    SetCaption(USetLabel, text + " V");
    if (!readBackActive)
        SetVoltage_st(text);
}

void TForm1::SetCurrent()
{
    const std::string text =
        CurrentText(AmpereTrackBar->Position(), MilliAmpereTrackBar->Position());
    SetCaption(ISetLabel, text + " A");
    if (!readBackActive)
        SetCurrent_st(text);
}

void TForm1::SetVoltage_st(const std::string& text)
{
    SetNextCommand(cmd::VoltagePrefix + text);
    // The read-back falls 500 ms after the latest change.
    Timer3.setEnabled(false);
    Timer3.setEnabled(true);
}

void TForm1::SetCurrent_st(const std::string& text)
{
    SetNextCommand(cmd::CurrentPrefix + text);
    Timer3.setEnabled(false);
    Timer3.setEnabled(true);
}

void TForm1::Timer3Timer()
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

void TForm1::GetSetVoltage()
{
    std::string reply;
    Sende_Empfange(cmd::SetVoltage, cmd::ValueReply, reply);
    setVoltageText = reply;
    SetCaption(USetLabel, reply + " V");
    const SetPointReply decoded = DecodeSetVoltage(reply);
    if (decoded.coarse)
        VoltTrackBar->setPosition(*decoded.coarse);
    if (decoded.fine)
        MilliVoltTrackBar->setPosition(*decoded.fine);
    setVoltageValue = decoded.value;
}

void TForm1::GetSetCurrent()
{
    std::string reply;
    Sende_Empfange(cmd::SetCurrent, cmd::ValueReply, reply);
    setCurrentText = reply;
    SetCaption(ISetLabel, reply + " A");
    const SetPointReply decoded = DecodeSetCurrent(reply);
    if (decoded.coarse)
        AmpereTrackBar->setPosition(*decoded.coarse);
    if (decoded.fine)
        MilliAmpereTrackBar->setPosition(*decoded.fine);
    setCurrentValue = decoded.value;
}
