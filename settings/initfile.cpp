// The settings file "initfile.txt" in appDir: beside the executable, or for an
// installed copy in the user's configuration folder (FormCreate picks it). A
// panel for one port keeps the same lines in that port's own file beside it
// (settings/portfile.h).
#include "ui/Korad.h"

#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "settings/portfile.h"
#include "ui/outergeometry.h"

#include <QDate>
#include <QLocale>

namespace {
InitSettings SettingsOf(const TForm1& form)
{
    InitSettings settings;
    const QPoint place = PlaceToSave(&form);
    settings.formLeft = place.x();
    settings.formTop = place.y();
    settings.comPort = form.PerPort() ? form.SettingsPort() : form.ChosenPort();
    settings.storeVolt = form.storeVolt;
    settings.storeAmpere = form.storeAmpere;
    return settings;
}
} // namespace

// A per-port panel writes its port's file only once it has opened that port:
// a panel refused the port (another panel holds it) must not overwrite the
// holder's memories with its own.
std::string TForm1::SettingsPath() const
{
    if (!perPort_)
        return appDir + InitFileName;
    return fileHeld_ ? appDir + PortFileName(filePort_) : std::string();
}

// What a per-port panel reads: its port's file, or while there is none yet
// initfile.txt (only read: it belongs to the panel that holds it).
std::string TForm1::LoadPath() const
{
    if (!perPort_)
        return appDir + InitFileName;
    if (filePort_.empty())
        return {};
    const std::string own = appDir + PortFileName(filePort_);
    if (!FileExists(own) && FileExists(appDir + InitFileName))
        return appDir + InitFileName;
    return own;
}

void TForm1::SaveInit()
{
    const std::string path = SettingsPath();
    if (path.empty())
        return; // a panel that never opened its port has no file of its own
    const InitSettings settings = SettingsOf(*this);
    const QByteArray date =
        QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toLocal8Bit();
    if (!FileExists(appDir))
        MakeFolders(appDir); // the user's configuration folder, at the first save
    // A file that cannot be created here is no error: nothing is written, nothing said.
    ReplaceFile(path, InitFileText(settings, date.toStdString()));
}

void TForm1::LoadInit()
{
    if (perPort_ && filePort_.empty()) {
        AppendMemo("## init file held by another panel: the settings follow the port opened");
        return;
    }
    ReadSettings(LoadPath(), false);
}

// Reads the settings file at path and applies it: all of it, or (a per-port
// panel that has just opened another port) only the memory slots.
void TForm1::ReadSettings(const std::string& path, bool memoriesOnly)
{
    if (!FileExists(path)) {
        AppendMemo("## no init file");
        if (memoriesOnly &&
            (storeVolt != decltype(storeVolt){} || storeAmpere != decltype(storeAmpere){})) {
            storeVolt = {}; // the port's memories: none yet
            storeAmpere = {};
            UpdateStoreLabels();
        }
        return;
    }
    InitSettings settings = SettingsOf(*this);
    // What was read before a failing read stays applied.
    auto apply = [&] {
        if (!memoriesOnly) {
            move(settings.formLeft, settings.formTop);
            // The port is closed: this only stores the name. A per-port
            // panel's port is its own, whatever the file it starts from says.
            ChoosePort(perPort_ ? filePort_ : settings.comPort);
        }
        storeVolt = settings.storeVolt;
        storeAmpere = settings.storeAmpere;
    };
    // The diagnostic lines go into Memo1 at once, the first thousand of them: a
    // file of a few megabytes of bad lines would otherwise hold the start up for
    // many seconds (each line of Memo1 costs some microseconds).
    std::string diagnostics;
    int count = 0;
    auto onDiagnostic = [&](const std::string& line) {
        if (++count <= 1000 || line == InitTooLong) // what was not read is always said
            diagnostics += diagnostics.empty() ? line : "\n" + line;
    };
    auto flush = [&] {
        if (!diagnostics.empty())
            AppendMemo(diagnostics);
    };
    try {
        ReadInitFile(path, settings, onDiagnostic);
    } catch (...) {
        flush();
        apply();
        throw;
    }
    flush();
    apply();
    UpdateStoreLabels();
}
