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
    DescribeSetPoints();
    if (!readBackActive)
        SetVoltage_st(text);
}

void TForm1::SetCurrent()
{
    const std::string text =
        CurrentText(AmpereTrackBar->Position(), MilliAmpereTrackBar->Position());
    SetCaption(ISetLabel, text + " A");
    DescribeSetPoints();
    if (!readBackActive)
        SetCurrent_st(text);
}

// The presets: each click hands its fixed text over, nothing more; the read-back
// moves the sliders.
void TForm1::Button14Click() { SetVoltage_st("01.25"); }
void TForm1::Button15Click() { SetVoltage_st("03.33"); }
void TForm1::Button16Click() { SetVoltage_st("05.00"); }
void TForm1::Button17Click() { SetVoltage_st("09.00"); }
void TForm1::Button23Click() { SetVoltage_st("12.00"); }
void TForm1::Button24Click() { SetVoltage_st("15.00"); }
void TForm1::Button25Click() { SetVoltage_st("24.00"); }
void TForm1::Button6Click() { SetCurrent_st("0.100"); }
void TForm1::Button9Click() { SetCurrent_st("0.500"); }
void TForm1::Button18Click() { SetCurrent_st("1.000"); }
void TForm1::Button19Click() { SetCurrent_st("2.000"); }
void TForm1::Button20Click() { SetCurrent_st("3.000"); }
void TForm1::Button21Click() { SetCurrent_st("4.000"); }
void TForm1::Button22Click() { SetCurrent_st("5.000"); }

void TForm1::SetVoltage_st(const std::string& text)
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, cmd::VoltagePrefix + text});
    SetNextCommand(cmd::VoltagePrefix + text);
    RestartReadBack();
}

void TForm1::SetCurrent_st(const std::string& text)
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, cmd::CurrentPrefix + text});
    SetNextCommand(cmd::CurrentPrefix + text);
    RestartReadBack();
}

void TForm1::SendFromAddOn(const std::string& command) { SendAndFollow(command, false); }

void TForm1::SendFromScript(const std::string& command)
{
    shortStatusNext_ = Timer1.Enabled() && QueueEmpty();
    SendAndFollow(command, false);
}

void TForm1::SendRunCommand(const std::string& command) { SendAndFollow(command, true); }

void TForm1::SendAndFollow(const std::string& command, bool byRun)
{
    QueueCommand(command, byRun);
    if (!ComPort1.Connected())
        return; // dropped: the sliders stay with the supply's last word
    const std::string_view text =
        std::string_view(command).substr(std::min<std::size_t>(6, command.size()));
    const bool volts = command.rfind(cmd::VoltagePrefix, 0) == 0 && IsVoltageText(text);
    const bool amps = command.rfind(cmd::CurrentPrefix, 0) == 0 && IsCurrentText(text);
    if (!volts && !amps)
        return;
    const SetPointReply shown = volts ? DecodeSetVoltage(text) : DecodeSetCurrent(text);
    readBackActive = true; // the sliders' handlers show the text and send nothing
    (volts ? VoltTrackBar : AmpereTrackBar)->setPosition(*shown.coarse);
    (volts ? MilliVoltTrackBar : MilliAmpereTrackBar)->setPosition(*shown.fine);
    readBackActive = false;
}

// The read-back falls 500 ms after the latest change, whether Timer3 ran or not.
void TForm1::RestartReadBack()
{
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
    ReadSetPoint(cmd::SetVoltage, " V", DecodeSetVoltage, setVoltageText, USetLabel, VoltTrackBar,
                 MilliVoltTrackBar, setVoltageValue);
    DescribeSetPoints();
    NotifyAddOns({PanelEvent::Kind::SetVoltage, {}, {}, setVoltageText});
}

void TForm1::GetSetCurrent()
{
    ReadSetPoint(cmd::SetCurrent, " A", DecodeSetCurrent, setCurrentText, ISetLabel, AmpereTrackBar,
                 MilliAmpereTrackBar, setCurrentValue);
    DescribeSetPoints();
    NotifyAddOns({PanelEvent::Kind::SetCurrent, {}, {}, setCurrentText});
}

// One set-point query: the reply as it came, then the sliders (each one that
// moves runs its change handler, which sends nothing during a read-back), then
// the value, which falls back when a piece does not parse.
void TForm1::ReadSetPoint(const char* query, const char* unit,
                          SetPointReply (*decode)(std::string_view), std::string& text,
                          QLabel* label, TTrackBar* coarse, TTrackBar* fine, double& value)
{
    std::string reply;
    Sende_Empfange(query, cmd::ValueReply, reply);
    text = reply;
    SetCaption(label, reply + unit);
    const SetPointReply decoded = decode(reply);
    if (decoded.coarse)
        coarse->setPosition(*decoded.coarse);
    if (decoded.fine)
        fine->setPosition(*decoded.fine);
    value = decoded.value;
}
