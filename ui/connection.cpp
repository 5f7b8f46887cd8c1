// The port dialog and the status button: the session does the line's work.
#include "ui/Korad.h"

#include "ui/comsetup.h"

void TForm1::Button1Click() { ComPortSetup(); }

void TForm1::ComPortSetup()
{
    if (!ComSetup)
        return;
    const int result = ComSetup->exec();
    Button1->setFocus(Qt::OtherFocusReason); // back on "COM-Setup", never on a slider
    if (result == TComSetup::mrOk)
        session_.readKorad();
}

void TForm1::Button7Click() { session_.GetStatus(); }
