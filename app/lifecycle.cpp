// Start-up and closing of the main window.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "settings/place.h"
#include "settings/portfile.h"
#include "ui/comsetup.h"
#include "ui/fitscreen.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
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
    : TForm1(PanelStart{}, appDirectory, parent)
{
}

TForm1::TForm1(const PanelStart& start, const std::string& appDirectory, QWidget* parent)
    : QWidget(parent), Timer2(20, false, this, [this] { Timer2Timer(); }),
      StoreTimer(2000, false, this, [this] { StoreTimerTimer(); }), appDir(appDirectory),
      start_(start)
{
    CreateControls();
    ConnectHandlers();
    ConnectSession();
    connect(&session_, &TSupply::Told, this,
            [this](const PanelEvent& event) { RecorderEvent(event); });
    ShowToScreenReaders();
    TFitScreen::Apply(this); // scroll bars where the screen at its scale is smaller than the layout
    // An error in FormCreate (an unreadable settings file) is reported; the window
    // still opens, but the port dialog then waits for "COM-Setup".
    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The session comes back to this thread to end here: its thread stops
    // first, with no tick after the last one it ran. The servers close on the
    // session's thread, where their sockets are, and no timer of the session
    // runs any more when it moves.
    if (sessionThread_ && sessionThread_->isRunning()) {
        QThread* here = thread();
        session_.Post([this, here] {
            session_.StopTicks();
            CloseServers();
            for (QTimer* timer : session_.findChildren<QTimer*>())
                timer->stop();
            session_.MoveTo(here);
            sessionThread_->quit();
        });
        sessionThread_->wait();
    }
} // the session closes the port; the lock goes with the window

// Which settings file this panel keeps. A panel given a port keeps that
// port's file. Without one, the first panel holds initfile.txt, as a panel
// alone always has; one started while it runs keeps the file of the port
// it opens.
void TForm1::SettingsRole()
{
    if (!start_.port.empty()) {
        perPort_ = true;
        filePort_ = start_.port;
        ChoosePort(start_.port); // closed still: this only stores the name
        SetTitle(windowTitle());
    } else if (start_.lockSettings && !settingsLock_) {
        settingsLock_ = std::make_unique<TSettingsLock>(appDir);
        perPort_ = settingsLock_->Get() == TSettingsLock::State::Busy;
    }
}

void TForm1::FormCreate()
{
    if (appDir.empty())
        appDir = SettingsFolder(ExecutableDir());
    SettingsRole();
    Button7->hide();
    Memo1->hide();
    ResetShown();
    for (int i = 1; i <= 4; ++i) {
        storeVolt[std::size_t(i)].clear();
        storeAmpere[std::size_t(i)].clear();
    }
    memorySlot = 0;
    recallPending = true;
    session_.Post([this] { session_.ComPort1.setCustomBaudRate(9600); });
    LoadInit();
    Timer2.setEnabled(true);
}

// The window and its session as a panel just started has them.
void TForm1::ResetShown()
{
    history_.fill(HistorySample{});
    historyIndex_ = 0;
    setVoltageText_.clear();
    setCurrentText_.clear();
    setVoltageValue_ = 30.0;
    setCurrentValue_ = 5.0;
    session_.Post([this] { session_.Reset(); });
}

void TForm1::Timer2Timer()
{
    Timer2.setEnabled(false);
    if (start_.port.empty())
        ComPortSetup();
    else
        ConnectTo(start_.port);
}

// After the session's closing "OUT0" (closeEvent).
void TForm1::FormClose()
{
    // Report a broken line, then still keep the user's settings and close.
    if (const std::optional<QString> failure = std::exchange(closeFailure_, std::nullopt))
        ShowErrorReport(*failure);
    SaveInit();
}

void TForm1::RunSessionOnItsThread()
{
    if (sessionThread_)
        return;
    sessionThread_ = new QThread(this);
    sessionThread_->setObjectName(QStringLiteral("supply session"));
    session_.MoveTo(sessionThread_);
    sessionThread_->start();
}

void TForm1::Button8Click() { close(); }
