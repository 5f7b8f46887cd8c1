// The sliders and the presets: each hands its text to the session; the
// session's read-back moves the sliders to what the supply holds.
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
    if (!session_.readBackActive)
        session_.SetVoltage_st(text);
}

void TForm1::SetCurrent()
{
    const std::string text =
        CurrentText(AmpereTrackBar->Position(), MilliAmpereTrackBar->Position());
    SetCaption(ISetLabel, text + " A");
    DescribeSetPoints();
    if (!session_.readBackActive)
        session_.SetCurrent_st(text);
}

// The presets: each click hands its fixed text over, nothing more; the read-back
// moves the sliders.
void TForm1::Button14Click() { session_.SetVoltage_st("01.25"); }
void TForm1::Button15Click() { session_.SetVoltage_st("03.33"); }
void TForm1::Button16Click() { session_.SetVoltage_st("05.00"); }
void TForm1::Button17Click() { session_.SetVoltage_st("09.00"); }
void TForm1::Button23Click() { session_.SetVoltage_st("12.00"); }
void TForm1::Button24Click() { session_.SetVoltage_st("15.00"); }
void TForm1::Button25Click() { session_.SetVoltage_st("24.00"); }
void TForm1::Button6Click() { session_.SetCurrent_st("0.100"); }
void TForm1::Button9Click() { session_.SetCurrent_st("0.500"); }
void TForm1::Button18Click() { session_.SetCurrent_st("1.000"); }
void TForm1::Button19Click() { session_.SetCurrent_st("2.000"); }
void TForm1::Button20Click() { session_.SetCurrent_st("3.000"); }
void TForm1::Button21Click() { session_.SetCurrent_st("4.000"); }
void TForm1::Button22Click() { session_.SetCurrent_st("5.000"); }

// A set-point from the session: the sliders move (each one that moves runs its
// change handler, which sends nothing while the session reads back).
void TForm1::ShowSetPoint(bool volts, std::optional<int> coarse, std::optional<int> fine)
{
    if (coarse)
        (volts ? VoltTrackBar : AmpereTrackBar)->setPosition(*coarse);
    if (fine)
        (volts ? MilliVoltTrackBar : MilliAmpereTrackBar)->setPosition(*fine);
}
