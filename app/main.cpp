// The panel for a KA3005P laboratory power supply.
#include "app/options.h"
#include "app/signals.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {
const char* const Usage =
    "Usage: ka3005p-panel [--remote PORT] [--metrics PORT] [--help | --version]\n"
    "A control panel for the KA3005P laboratory power supply on a serial line.\n"
    "The port is chosen in its port dialog, and the window's place, the port and\n"
    "the four memory pairs are kept in initfile.txt (beside the executable, or in\n"
    "~/.config/Korad KA3005P/ for an installed copy).\n"
    "\n"
    "  --remote PORT   let scripts of this user command the supply through the\n"
    "                  panel: the supply's own commands, one a line, on TCP PORT\n"
    "                  of 127.0.0.1 and ::1 (VISA: TCPIP::127.0.0.1::PORT::SOCKET)\n"
    "  --metrics PORT  serve the readings for Prometheus at\n"
    "                  http://127.0.0.1:PORT/metrics (and on ::1)\n"
    "  --help          show this text\n"
    "  --version       show the version\n";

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
    const ServerOptions servers = ParseServerOptions(argc, argv);
    if (!servers.error.empty()) {
        std::fprintf(stderr, "ka3005p-panel: %s\n", servers.error.c_str());
        return 2;
    }
    IgnoreBrokenPipe();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korad KA3005P"));
    WatchEndSignals();
    TForm1 form1; // reads the settings: a box may open
    if (EndedBySignal())
        return 0;
    TComSetup comSetup(&form1.ComPort1);
    form1.ComSetup = &comSetup;
    // A server asked for and not possible ends the start: a script would
    // otherwise find no panel, and nobody would know why.
    for (const auto& [port, start] : {std::pair{servers.remote, &TForm1::StartRemote},
                                      {servers.metrics, &TForm1::StartMetrics}}) {
        if (!port)
            continue;
        if (const std::optional<QString> why = (form1.*start)(*port)) {
            std::fprintf(stderr, "ka3005p-panel: cannot listen: %s\n", qPrintable(*why));
            return 1;
        }
    }
    form1.show();
    CloseOnSignals(&form1);
    return QApplication::exec();
}
