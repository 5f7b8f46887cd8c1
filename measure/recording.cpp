// Beyond the panel's own work: the chart's context menu, saving and copying the
// chart, and recording the readings to a CSV file. None of it touches the line:
// a failure here stops the recording or the export and says so, and the poll
// goes on.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "measure/chart.h"
#include "measure/record.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString DocumentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// One write for the whole of bytes: 0, or why it did not go through whole (a
// short write sets no errno; it means the medium is full).
int WriteWhole(int fd, const std::string& bytes)
{
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n == ssize_t(bytes.size()))
        return 0;
    return n < 0 && errno != 0 ? errno : ENOSPC;
}

void Warn(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, QCoreApplication::applicationName(), text, QMessageBox::Warning);
}
} // namespace

void TForm1::Image1MouseDown(QPoint globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ChartMenu"));
    menu.addAction(QStringLiteral("Save chart as PNG..."), this,
                   [this] { Guarded([this] { SaveChartClick(); }); });
    menu.addAction(QStringLiteral("Copy chart"), this,
                   [this] { Guarded([this] { CopyChartClick(); }); });
    menu.addAction(Recording() ? QStringLiteral("Stop recording")
                               : QStringLiteral("Start recording..."),
                   this, [this] { Guarded([this] { RecordClick(); }); });
    menu.exec(globalPos);
}

QString TForm1::AskSavePath(const QString& title, const QString& proposed, const QString& filter)
{
    QFileDialog dialog(this, title, QDir(DocumentsFolder()).filePath(proposed), filter);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QFileInfo(proposed).suffix()); // "run" becomes run.csv
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TForm1::SaveChartClick()
{
    const QImage picture = ChartPicture();
    const QString path = AskSavePath(QStringLiteral("Save chart"),
                                     QDateTime::currentDateTime().toString(
                                         QStringLiteral("'ka3005p-chart-'yyyyMMdd-HHmmss'.png'")),
                                     QStringLiteral("PNG images (*.png)"));
    if (path.isEmpty())
        return;
    if (!picture.save(path, "PNG"))
        Warn(this, QStringLiteral("The chart could not be saved to \"%1\".").arg(path));
}

void TForm1::CopyChartClick() { QApplication::clipboard()->setImage(ChartPicture()); }

QImage TForm1::ChartPicture() const
{
    if (!Image1->Picture.isNull())
        return Image1->Picture;
    QImage blank(ChartWidth, ChartHeight, QImage::Format_RGB32); // nothing drawn yet
    blank.fill(palette().color(QPalette::Window));
    return blank;
}

void TForm1::RecordClick()
{
    if (Recording()) {
        StopRecording();
        return;
    }
    const QString path = AskSavePath(QStringLiteral("Record readings"),
                                     DefaultRecordName(QDateTime::currentDateTime()),
                                     QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        StartRecording(QFile::encodeName(path).toStdString());
}

void TForm1::StartRecording(const std::string& path)
{
    StopRecording();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const std::string header = RecordHeader;
    const int error = fd < 0 ? errno : WriteWhole(fd, header);
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        Warn(this, QStringLiteral("The readings cannot be recorded to \"%1\": %2.")
                       .arg(QFile::decodeName(path.c_str()),
                            QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    recordFd_ = fd;
    recordPath_ = path;
    recordKept_ = off_t(header.size());
    recordClock_.start();
    ShowRecordMark();
}

// The chart shows "REC" at once, not only from its next redraw.
void TForm1::ShowRecordMark()
{
    if (!Image1->Picture.isNull())
        ShowHist();
}

void TForm1::StopRecording()
{
    if (recordFd_ < 0)
        return;
    ::close(recordFd_);
    recordFd_ = -1;
    ShowRecordMark();
}

void TForm1::RecordReading()
{
    if (!Recording())
        return;
    RecordRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedMs = recordClock_.elapsed();
    row.volts = history[std::size_t(historyIndex)].voltage;
    row.amps = history[std::size_t(historyIndex)].current;
    row.setVoltage = setVoltageText;
    row.setCurrent = setCurrentText;
    row.output = statusOutput;
    const std::string line = RecordLine(row);
    // One write a row: it reaches the system at once, and a row that does not
    // go through whole is taken back, so the file ends with whole rows.
    const int error = WriteWhole(recordFd_, line);
    if (error == 0) {
        recordKept_ += off_t(line.size());
        return;
    }
    (void)::ftruncate(recordFd_, recordKept_);
    StopRecording();
    // Said after the tick, so the poll is not held up by the box.
    const QString text = QStringLiteral("Recording stopped: writing to \"%1\" failed: %2. The rows "
                                        "written so far are kept.")
                             .arg(QFile::decodeName(recordPath_.c_str()),
                                  QString::fromLocal8Bit(std::strerror(error)));
    QTimer::singleShot(0, this, [this, text] { Warn(this, text); });
}
