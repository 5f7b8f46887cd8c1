// The sliders and the presets: each hands its text to the session; the
// session's read-back moves the sliders to what the supply holds.
#include "ui/Korad.h"

#include "control/commands.h"

#include <utility>

void TForm1::VoltTrackBarChange() { SetVoltage(); }
void TForm1::MilliVoltTrackBarChange() { SetVoltage(); }
void TForm1::AmpereTrackBarChange() { SetCurrent(); }
void TForm1::MilliAmpereTrackBarChange() { SetCurrent(); }

void TForm1::SetVoltage()
{
    const std::string text = VoltageText(VoltTrackBar->Position(), MilliVoltTrackBar->Position());
    SetCaption(USetLabel, text + " V");
    DescribeSetPoints();
    if (!followingSupply_)
        AskVoltage(text);
}

void TForm1::SetCurrent()
{
    const std::string text =
        CurrentText(AmpereTrackBar->Position(), MilliAmpereTrackBar->Position());
    SetCaption(ISetLabel, text + " A");
    DescribeSetPoints();
    if (!followingSupply_)
        AskCurrent(text);
}

void TForm1::AskVoltage(const std::string& text)
{
    session_.Post([this, text] { session_.SetVoltage_st(text); });
}

void TForm1::AskCurrent(const std::string& text)
{
    session_.Post([this, text] { session_.SetCurrent_st(text); });
}

// The presets: each click hands its fixed text over, nothing more; the read-back
// moves the sliders.
void TForm1::Button14Click() { AskVoltage("01.25"); }
void TForm1::Button15Click() { AskVoltage("03.33"); }
void TForm1::Button16Click() { AskVoltage("05.00"); }
void TForm1::Button17Click() { AskVoltage("09.00"); }
void TForm1::Button23Click() { AskVoltage("12.00"); }
void TForm1::Button24Click() { AskVoltage("15.00"); }
void TForm1::Button25Click() { AskVoltage("24.00"); }
void TForm1::Button6Click() { AskCurrent("0.100"); }
void TForm1::Button9Click() { AskCurrent("0.500"); }
void TForm1::Button18Click() { AskCurrent("1.000"); }
void TForm1::Button19Click() { AskCurrent("2.000"); }
void TForm1::Button20Click() { AskCurrent("3.000"); }
void TForm1::Button21Click() { AskCurrent("4.000"); }
void TForm1::Button22Click() { AskCurrent("5.000"); }

// A set-point from the session: the sliders move (each one that moves runs its
// change handler, which shows the value and sends nothing).
void TForm1::ShowSetPoint(bool volts, std::optional<int> coarse, std::optional<int> fine)
{
    const bool following = std::exchange(followingSupply_, true);
    struct Restore {
        bool& flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{followingSupply_, following};
    if (coarse)
        (volts ? VoltTrackBar : AmpereTrackBar)->setPosition(*coarse);
    if (fine)
        (volts ? MilliVoltTrackBar : MilliAmpereTrackBar)->setPosition(*fine);
}
