// The panel for a KA3005P laboratory power supply.
#include "app/signals.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    IgnoreBrokenPipe();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korad KA3005P"));
    TForm1 form1;
    TComSetup comSetup(&form1.ComPort1);
    form1.ComSetup = &comSetup;
    form1.show();
    CloseOnSignals(&form1);
    return QApplication::exec();
}
