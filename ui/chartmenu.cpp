// Beyond the panel's own work: the chart's context menu, saving and copying the
// chart, and recording the readings to a CSV file. None of it touches the line:
// a failure here stops the recording or the export and says so, and the poll
// goes on.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "measure/chart.h"
#include "measure/record.h"
#include "settings/filebytes.h"
#include "ui/sequencewindow.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>

namespace {
void Warn(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, QCoreApplication::applicationName(), text, QMessageBox::Warning);
}
} // namespace

QString DocumentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void TForm1::Image1MouseDown(QPoint globalPos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ChartMenu"));
    menu.setFont(font()); // a menu is a window of its own and would take the desktop's font
    menu.addAction(QStringLiteral("&Save chart as PNG..."), this,
                   [this] { Guarded([this] { SaveChartClick(); }); });
    menu.addAction(QStringLiteral("&Copy chart"), this,
                   [this] { Guarded([this] { CopyChartClick(); }); });
    menu.addAction(Recording() ? QStringLiteral("Stop &recording")
                               : QStringLiteral("Start &recording..."),
                   this, [this] { Guarded([this] { RecordClick(); }); });
    menu.addAction(QStringLiteral("Se&quence..."), this,
                   [this] { Guarded([this] { SequenceClick(); }); });
    menu.addAction(QStringLiteral("&I-V curve..."), this,
                   [this] { Guarded([this] { CurveClick(); }); });
    menu.addAction(QStringLiteral("Remo&te control..."), this,
                   [this] { Guarded([this] { RemoteClick(); }); });
    menu.addAction(QStringLiteral("&Metrics..."), this,
                   [this] { Guarded([this] { MetricsClick(); }); });
    // Each item's underlined letter takes it from the keyboard.
    menu.exec(globalPos);
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& proposed,
                    const QString& filter)
{
    QFileDialog dialog(parent, title, QDir(DocumentsFolder()).filePath(proposed), filter);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QFileInfo(proposed).suffix()); // "run" becomes run.csv
    return ChosenFile(dialog);
}

QString ChosenFile(QFileDialog& dialog)
{
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The keyboard goes back to the window that asked, not to the panel behind it.
    if (QWidget* parent = dialog.parentWidget())
        parent->window()->activateWindow();
    if (!accepted || dialog.selectedFiles().isEmpty())
        return {};
    // The name field reads double quotes as a list of names ("a" "b"), so a
    // typed name holding one would be taken as another file, elsewhere.
    const auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (typed && typed->text().contains(QLatin1Char('"'))) {
        const bool saving = dialog.acceptMode() == QFileDialog::AcceptSave;
        Warn(dialog.parentWidget(),
             QStringLiteral("A file name with a double quote (\") cannot be used: \"%1\". %2")
                 .arg(typed->text(), saving ? QStringLiteral("Nothing was saved.")
                                            : QStringLiteral("Nothing was loaded.")));
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void TForm1::SaveChartClick()
{
    const QImage picture = ChartPicture();
    const QString path = AskSavePath(this, QStringLiteral("Save chart"),
                                     QDateTime::currentDateTime().toString(
                                         QStringLiteral("'ka3005p-chart-'yyyyMMdd-HHmmss'.png'")),
                                     QStringLiteral("PNG images (*.png)"));
    if (!path.isEmpty())
        SaveChartTo(path, picture);
}

bool TForm1::SaveChartTo(const QString& path, const QImage& picture)
{
    const std::optional<QString> why = SaveWhole(path, PngBytes(picture));
    if (why)
        Warn(this, QStringLiteral("The chart could not be saved to \"%1\": %2.").arg(path, *why));
    return !why;
}

std::optional<QString> SaveWhole(const QString& path, const std::string& bytes)
{
    if (const std::optional<std::string> why =
            SaveFileWhole(QFile::encodeName(path).toStdString(), bytes))
        return QString::fromLocal8Bit(*why);
    return std::nullopt;
}

std::string PngBytes(const QImage& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png.toStdString();
}

void TForm1::CopyChartClick() { QApplication::clipboard()->setImage(ChartPicture()); }

QImage TForm1::ChartPicture() const
{
    if (!Image1->Picture.isNull())
        return Image1->Picture;
    QImage blank = NewChartPicture(Image1->devicePixelRatioF()); // nothing drawn yet
    blank.fill(palette().color(QPalette::Window));
    return blank;
}

void TForm1::RecordClick()
{
    if (Recording()) {
        StopRecording();
        return;
    }
    const QString path = AskSavePath(this, QStringLiteral("Record readings"),
                                     DefaultRecordName(QDateTime::currentDateTime()),
                                     QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        StartRecording(QFile::encodeName(path).toStdString());
}

void TForm1::StartRecording(const std::string& path)
{
    if (const std::optional<QString> failure = recorder_.Start(path))
        Warn(this, *failure);
    RedrawMarks();
}

void TForm1::StopRecording()
{
    recorder_.Stop();
    RedrawMarks();
}

// The recorder follows the session's events on the window's thread, as the
// readouts do. A failure is said after the event, so the next ones are not
// held up by the box.
void TForm1::RecorderEvent(const PanelEvent& event)
{
    const std::optional<QString> failure = recorder_.Take(event);
    if (!failure)
        return;
    RedrawMarks();
    const QString text = *failure;
    QTimer::singleShot(0, this, [this, text] { Warn(this, text); });
}

// The chart shows "REC", "REMOTE" and a run's mark at once, not only from its next redraw.
void TForm1::RedrawMarks()
{
    if (!Image1->Picture.isNull())
        ShowHist();
    DescribeChart(); // and to a screen reader
}

// A click on the run's mark on the chart opens the window of the run.
bool TForm1::RunMarkClick(QPoint at)
{
    if (!RunActive() || !RunMarkBox(runMark_, chartFont_).contains(at))
        return false;
    if (sequenceWindow_ && sequenceWindow_->RunShownActive())
        SequenceClick();
    else
        CurveClick();
    return true;
}
