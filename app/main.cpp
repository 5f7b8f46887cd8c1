// The panel for a KA3005P laboratory power supply.
#include "app/signals.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const char* const Usage =
    "Usage: ka3005p-panel [--help | --version] [Qt options]\n"
    "A control panel for the KA3005P laboratory power supply on a serial line.\n"
    "The port is chosen in its port dialog, and the window's place, the port and\n"
    "the four memory pairs are kept in initfile.txt (beside the executable, or in\n"
    "~/.config/Korad KA3005P/ for an installed copy).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are passed on.\n";

// What the command line asks for.
struct TOptions {
    bool help = false;
    bool version = false;
    std::string wrong; // the first argument not understood
};

// Qt's own options (QGuiApplication and QApplication take them, with one dash
// or two), left in argv for QApplication; those in the first list take a value.
bool IsQtOption(const char* arg, bool* takesValue)
{
    static const char* const withValue[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "session",
        "name", "style", "stylesheet", "visual", "ncols", "cmap"};
    static const char* const alone[] = {"reverse", "widgetcount", "testability", "nograb",
                                        "dograb", "sync"};
    if (arg[0] != '-')
        return false;
    const std::string name = arg + (arg[1] == '-' ? 2 : 1);
    *takesValue = false;
    for (const char* known : alone)
        if (name == known)
            return true;
    for (const char* known : withValue) {
        if (name == known)
            return *takesValue = true;
        if (name.rfind(std::string(known) + '=', 0) == 0)
            return true;
    }
    return name.rfind("qmljsdebugger=", 0) == 0;
}

// The one place that reads the command line, before any window exists.
TOptions ParseOptions(int argc, char* argv[])
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool takesValue = false;
        if (std::strcmp(arg, "--help") == 0)
            o.help = true;
        else if (std::strcmp(arg, "--version") == 0)
            o.version = true;
        else if (IsQtOption(arg, &takesValue))
            i += takesValue ? 1 : 0;
        else if (o.wrong.empty())
            o.wrong = arg;
    }
    return o;
}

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
} // namespace

int main(int argc, char* argv[])
{
    const TOptions options = ParseOptions(argc, argv);
    if (!options.wrong.empty()) {
        std::fprintf(stderr, "ka3005p-panel: unknown argument '%s'\n%s", options.wrong.c_str(),
                     Usage);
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
    IgnoreBrokenPipe();
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const auto& [type, text] : std::as_const(HeldMessages))
        previous(type, QMessageLogContext(), text);
    QApplication::setApplicationName(QStringLiteral("Korad KA3005P"));
    TForm1 form1;
    TComSetup comSetup(&form1.ComPort1);
    form1.ComSetup = &comSetup;
    form1.show();
    CloseOnSignals(&form1);
    return QApplication::exec();
}
