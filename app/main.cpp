// The panel for a KA3005P laboratory power supply.
#include "app/signals.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {
const char* const Usage =
    "Usage: ka3005p-panel [--help | --version]\n"
    "A control panel for the KA3005P laboratory power supply on a serial line.\n"
    "It takes no other arguments: the port is chosen in its port dialog, and the\n"
    "window's place, the port and the four memory pairs are kept in initfile.txt\n"
    "(beside the executable, or in ~/.config/Korad KA3005P/ for an installed copy).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Answers --help and --version without a display; returns false for a normal start.
bool AnswerInfoOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("ka3005p-panel " KA_VERSION);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char* argv[])
{
    if (AnswerInfoOption(argc, argv))
        return 0;
    CatchEndSignals();
    IgnoreBrokenPipe();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korad KA3005P"));
    WatchEndSignals();
    TForm1 form1; // reads the settings: a box may open
    if (EndedBySignal())
        return 0;
    TComSetup comSetup(&form1.ComPort1);
    form1.ComSetup = &comSetup;
    form1.show();
    CloseOnSignals(&form1);
    return QApplication::exec();
}
