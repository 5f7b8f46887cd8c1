// Connecting to the supply and identifying it.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "control/commands.h"
#include "ui/comsetup.h"

void TForm1::Button1Click() { ComPortSetup(); }

void TForm1::ComPortSetup()
{
    if (!ComSetup)
        return;
    const int result = ComSetup->exec();
    Button1->setFocus(Qt::OtherFocusReason); // back on "COM-Setup", never on a slider
    if (result == TComSetup::mrOk)
        readKorad();
}

std::string TForm1::Identify()
{
    std::string reply;
    Sende_Empfange(cmd::Identity, cmd::LongReply, reply);
    setWindowTitle(Latin1(reply));
    return reply;
}

void TForm1::readKorad()
{
    // Whatever answers next is new; a run learns why it ends.
    NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, Reidentifying});
    if (!ComPort1.Connected()) {
        try {
            ComPort1.Open();
            ComPort1.ClearBuffer();
        } catch (const std::exception&) {
            // The port's own description is not shown; the user picks another port.
            ShowMessageBox(this, QStringLiteral("OOPS"),
                           QStringLiteral("Can not open the selected COM-port\r"
                                          "Please check your COM-port-selection"),
                           QMessageBox::Warning);
        }
    }
    if (!ComPort1.Connected())
        return;
    const std::string identity = Identify();
    if (identity.substr(0, 5) == "KORAD") {
        Timer1.setEnabled(true);
        readBackActive = true;
        try {
            GetSetVoltage();
            GetSetCurrent();
        } catch (...) {
            readBackActive = false; // a broken read-back must not silence the sliders
            throw;
        }
        readBackActive = false;
    } else {
        ComPort1.Close();
        Timer1.setEnabled(false);
        setWindowTitle(QStringLiteral("no KORAD power supply connected"));
    }
}
