// The settings file "initfile.txt" in appDir: beside the executable, or for an
// installed copy in the user's configuration folder (FormCreate picks it).
#include "ui/Korad.h"

#include "settings/filebytes.h"
#include "settings/initlines.h"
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
    settings.comPort = form.Session().ComPort1.Port();
    settings.storeVolt = form.storeVolt;
    settings.storeAmpere = form.storeAmpere;
    return settings;
}
} // namespace

void TForm1::SaveInit()
{
    const InitSettings settings = SettingsOf(*this);
    const QByteArray date =
        QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toLocal8Bit();
    if (!FileExists(appDir))
        MakeFolders(appDir); // the user's configuration folder, at the first save
    // A file that cannot be created here is no error: nothing is written, nothing said.
    ReplaceFile(appDir + InitFileName, InitFileText(settings, date.toStdString()));
}

void TForm1::LoadInit()
{
    const std::string path = appDir + InitFileName;
    if (!FileExists(path)) {
        AppendMemo("## no init file");
        return;
    }
    InitSettings settings = SettingsOf(*this);
    // What was read before a failing read stays applied.
    auto apply = [&] {
        move(settings.formLeft, settings.formTop);
        session_.ComPort1.setPort(settings.comPort); // the port is closed: this only stores the name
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
