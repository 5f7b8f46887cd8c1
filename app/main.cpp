// The panel for a KA3005P laboratory power supply.
#include "app/options.h"
#include "app/signals.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {
const char* const Usage =
    "Usage: ka3005p-panel [--port NAME] [--remote PORT] [--metrics PORT] [--help | --version]\n"
    "                     [Qt options]\n"
    "A control panel for the KA3005P laboratory power supply on a serial line.\n"
    "The port is chosen in its port dialog, and the window's place, the port and\n"
    "the four memory pairs are kept in initfile.txt (beside the executable, or in\n"
    "~/.config/Korad KA3005P/ for an installed copy).\n"
    "\n"
    "  --port NAME     connect to the serial port NAME at start (/dev/ttyUSB0, or\n"
    "                  ttyUSB0), without the port dialog; the settings are kept in\n"
    "                  initfile-NAME.txt beside initfile.txt (NAME without \"/dev/\",\n"
    "                  '%' written as %25 and '/' as %2F), so that two panels can\n"
    "                  run two supplies side by side\n"
    "  --remote PORT   let scripts of this user command the supply through the\n"
    "                  panel: the supply's own commands, one a line, on TCP PORT\n"
    "                  of 127.0.0.1 and ::1 (VISA: TCPIP::127.0.0.1::PORT::SOCKET)\n"
    "  --metrics PORT  serve the readings for Prometheus at\n"
    "                  http://127.0.0.1:PORT/metrics (and on ::1)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "A second panel started without --port while the first one runs leaves\n"
    "initfile.txt to the first: it keeps its settings in the file of the port it\n"
    "opens. Qt's own options (-platform NAME, -style NAME, -reverse, ...) are\n"
    "passed on.\n";

// Qt ends the program with abort() and several lines when it finds no display;
// while the application starts, its messages are held (and passed on once it
// stands), and a fatal one becomes a single line and exit status 1.
QList<std::pair<QtMsgType, QString>> HeldMessages;

void StartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        HeldMessages.append({type, text});
        return;
    }
    const bool noDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    const QString reason = noDisplay ? QStringLiteral("no display (neither DISPLAY nor "
                                                      "WAYLAND_DISPLAY is set)")
                           : HeldMessages.isEmpty() ? text
                                                    : HeldMessages.first().second;
    std::fprintf(stderr, "ka3005p-panel: cannot open a window: %s\n",
                 reason.simplified().toLocal8Bit().constData());
    std::_Exit(1);
}

// As servers do: the soft limit up to the hard one. The servers' connection
// caps stay far below either, so the port, the port dialog's list, the
// settings, a recording, the file dialogs and the X connection always find
// descriptors.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
} // namespace

int main(int argc, char* argv[])
{
    const PanelOptions options = ParseOptions(argc, argv);
    if (!options.error.empty()) {
        // One line and where to read more: the whole help would bury the line.
        std::fprintf(stderr, "ka3005p-panel: %s\nTry 'ka3005p-panel --help' for more.\n",
                      options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("ka3005p-panel " KA_VERSION);
        return 0;
    }
    CatchEndSignals();
    IgnoreBrokenPipe();
    RaiseDescriptorLimit();
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const auto& [type, text] : std::as_const(HeldMessages))
        previous(type, QMessageLogContext(), text);
    QApplication::setApplicationName(QStringLiteral("Korad KA3005P"));
    WatchEndSignals();
    // Reads the settings: a box may open. Without a port of its own the panel
    // holds initfile.txt, unless another panel already does.
    TForm1 form1(PanelStart{options.port.value_or(std::string()), true});
    if (EndedBySignal())
        return 0;
    TComSetup comSetup(&form1.Session().ComPort1);
    form1.ComSetup = &comSetup;
    // From here on the window never waits for the line. The servers live on
    // the session's thread.
    form1.RunSessionOnItsThread();
    // A server asked for and not possible ends the start: a script would
    // otherwise find no panel, and nobody would know why.
    struct Server {
        const char* option;
        std::optional<std::uint16_t> port;
        std::optional<QString> (TForm1::*start)(quint16);
    };
    for (const Server& server :
         {Server{"--remote", options.remote, qOverload<quint16>(&TForm1::StartRemote)},
          Server{"--metrics", options.metrics, qOverload<quint16>(&TForm1::StartMetrics)}}) {
        if (!server.port)
            continue;
        if (const std::optional<QString> why = (form1.*server.start)(*server.port)) {
            std::fprintf(stderr, "ka3005p-panel: %s %u: cannot listen: %s\n", server.option,
                         unsigned(*server.port), qPrintable(*why));
            return 1;
        }
    }
    form1.show();
    CloseOnSignals(&form1, [&form1] { form1.StopTicks(); });
    return QApplication::exec();
}
