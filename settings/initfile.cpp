// The settings file "initfile.txt" beside the executable.
#include "ui/Korad.h"

#include "control/commands.h"
#include "settings/initlines.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

namespace {
QString InitPath(const std::string& appDir)
{
    return QString::fromLocal8Bit(appDir + InitFileName);
}

[[noreturn]] void RaiseIo(const QFileDevice& file)
{
    throw std::runtime_error(file.errorString().toLocal8Bit().toStdString());
}
} // namespace

void TForm1::SaveInit()
{
    // Written beside the old file and then put in its place, so a save that fails
    // half-way leaves the previous settings whole.
    QSaveFile file(InitPath(appDir));
    if (!file.open(QIODevice::WriteOnly))
        return; // cannot be created here: nothing written, nothing reported
    const std::string date = QLocale::system()
                                 .toString(QDate::currentDate(), QLocale::ShortFormat)
                                 .toLocal8Bit()
                                 .toStdString();
    std::string text;
    auto line = [&text](const std::string& l) { text += l + "\r\n"; };
    line(InitHeader + date);
    line(InitComment);
    line(InitIntLine("FormLeft", x()));
    line(InitIntLine("FormTop", y()));
    line(InitQuotedLine("ComPort", ComPort1.Port()));
    for (int n = 1; n <= 4; ++n) {
        line(InitQuotedLine("StoreVolt_" + std::to_string(n), storeVolt[std::size_t(n)]));
        line(InitQuotedLine("StoreAmpere_" + std::to_string(n), storeAmpere[std::size_t(n)]));
    }
    line(InitEnd);
    // Flush before commit: a failed flush inside commit() goes unnoticed, and the
    // cut file would replace the good one.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        file.cancelWriting();
        file.commit(); // removes the unfinished new file
        RaiseIo(file);
    }
    if (!file.commit())
        RaiseIo(file);
}

void TForm1::LoadInit()
{
    const QString path = InitPath(appDir);
    if (!QFileInfo::exists(path)) {
        AppendMemo("## no init file");
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        RaiseIo(file);

    auto apply = [this](std::string_view raw) {
        const std::optional<InitEntry> entry = ParseInitLine(raw);
        if (!entry)
            return;
        const std::string& key = entry->key;
        if (key == "FormLeft" || key == "FormTop") {
            const std::optional<int> value = ParseDecimal(entry->value);
            if (!value) {
                AppendMemo("##error init file:" + entry->stripped);
                return;
            }
            move(key == "FormLeft" ? QPoint(*value, y()) : QPoint(x(), *value));
        } else if (key == "ComPort") {
            ComPort1.setPort(UnquoteInitValue(entry->value));
        } else {
            for (int n = 1; n <= 4; ++n) {
                if (key == "StoreVolt_" + std::to_string(n))
                    storeVolt[std::size_t(n)] = UnquoteInitValue(entry->value);
                else if (key == "StoreAmpere_" + std::to_string(n))
                    storeAmpere[std::size_t(n)] = UnquoteInitValue(entry->value);
            }
        }
    };

    std::string partial;
    bool afterCR = false;
    char chunk[65536];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0)
            RaiseIo(file);
        SplitInitLines(std::string_view(chunk, std::size_t(got)), got == 0, partial, afterCR,
                       apply);
        if (got == 0)
            break;
    }
    UpdateStoreLabels();
}
