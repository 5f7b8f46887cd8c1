// Start-up and closing of the main window.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "link/lastresort.h"
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "settings/place.h"
#include "ui/comsetup.h"
#include "ui/fitscreen.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {
// The executable's folder as the bytes the system names it by, with a trailing
// '/': a name that is not valid UTF-8 must still lead to the settings file.
std::string ExecutableDir()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n > 0 && std::size_t(n) < path.size()) {
        path.resize(std::size_t(n));
        return path.substr(0, path.rfind('/') + 1);
    }
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/";
}

// The bin folders this copy is installed into (cmake --install, the package),
// separated by ':'; the build names them.
#ifndef KA_INSTALLED_BINDIRS
#define KA_INSTALLED_BINDIRS ""
#endif
std::vector<std::string> InstalledBinDirs()
{
    std::vector<std::string> dirs;
    const std::string list = KA_INSTALLED_BINDIRS;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        if (to > from)
            dirs.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return dirs;
}

// The settings file lives beside the executable. An installed copy keeps it in
// the user's own configuration folder (root's own, too: a run as root must not
// leave a file in the bin folder that every user would then read), as does a
// copy whose folder the user cannot save the file in.
std::string SettingsFolder(const std::string& executableDir)
{
    const std::string config =
        UserConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), AccountHome(),
                         QFile::encodeName(QCoreApplication::applicationName()).toStdString());
    return SettingsFolderFor(executableDir, InstalledBinDirs(), config);
}
} // namespace

TForm1::TForm1(const std::string& appDirectory, QWidget* parent)
    : QWidget(parent), Timer1(100, false, this, [this] { Timer1Timer(); }),
      Timer2(20, false, this, [this] { Timer2Timer(); }),
      Timer3(500, true, this, [this] { Timer3Timer(); }),
      StoreTimer(2000, false, this, [this] { StoreTimerTimer(); }), appDir(appDirectory)
{
    runClock_.start();
    CreateControls();
    ConnectHandlers();
    AddAddOn([this](const PanelEvent& event) { RecorderEvent(event); });
    ShowToScreenReaders();
    TFitScreen::Apply(this); // scroll bars where the screen at its scale is smaller than the layout
    // An error in FormCreate (an unreadable settings file) is reported; the window
    // still opens, but the port dialog then waits for "COM-Setup".
    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    addOns_.clear(); // their windows may be half gone; every run ended at FormClose
    try {
        ComPort1.Close(); // raises OnBeforeClose, which discards both buffers
    } catch (const std::exception&) {
        // the program is ending; a port that fails to discard is closed all the same
    }
}

void TForm1::FormCreate()
{
    if (appDir.empty())
        appDir = SettingsFolder(ExecutableDir());
    Button7->hide();
    Memo1->hide();
    readCurrentNext = true;
    readBackActive = false;
    nextCommand1.clear();
    nextCommand2.clear();
    setVoltageText.clear();
    setCurrentText.clear();
    setVoltageValue = 30.0;
    setCurrentValue = 5.0;
    for (int i = 1; i <= 4; ++i) {
        storeVolt[std::size_t(i)].clear();
        storeAmpere[std::size_t(i)].clear();
    }
    memorySlot = 0;
    recallPending = true;
    history.fill(HistorySample{});
    historyIndex = 0;
    ComPort1.setCustomBaudRate(9600);
    LoadInit();
    Timer2.setEnabled(true);
}

void TForm1::Timer2Timer()
{
    Timer2.setEnabled(false);
    ComPortSetup();
}

void TForm1::FormClose()
{
    NotifyAddOns({PanelEvent::Kind::Closing, {}, {}, {}}); // every run ends, sending nothing
    // Commands still waiting are never sent, also when the save below fails
    // and the window stays open: nothing follows the closing "OUT0".
    nextCommand1.clear();
    nextCommand2.clear();
    runSlots_ = {};
    std::string reply;
    // The watchdog of a stuck ending (app/signals.h) may have sent it already.
    if (BeginClosingOut0()) {
        std::optional<QString> failure;
        try {
            Sende_Empfange("OUT0", 0, reply);
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        EndClosingOut0(); // before any box: the watchdog must not wait on one
        // Report the broken line, then still keep the user's settings and close.
        if (failure)
            ShowErrorReport(*failure);
    }
    SaveInit();
}

void TForm1::ComPort1BeforeClose()
{
    // A run on this supply ends while its port is still open (another port
    // picked in the dialog): its end reaches this supply, never the next one.
    if (RunActive())
        NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, PortClosing});
    ComPort1.ClearBuffer();
}

void TForm1::Button8Click() { close(); }
