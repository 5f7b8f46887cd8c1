#include "app/errorreport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace {
bool reportOpen = false;
std::atomic<bool> reportToStderr = false; // set by a signal's handling, read on any thread
} // namespace

void ReportErrorsOnStderr() { reportToStderr = true; }

QString ErrorReportText(const QString& text)
{
    if (text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
}

int TitleBarWidth(const QString& title, QFont font)
{
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.25);
    else
        font.setPixelSize(font.pixelSize() * 5 / 4);
    const int frameButtons = 4 * 32; // the icon, minimise, maximise, close
    return QFontMetrics(font).horizontalAdvance(title) + frameButtons;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // A window manager shows the title in its own, often bold and larger,
    // font beside its buttons; the box sizes itself to its text alone and
    // would cut the title short.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(title, box.font()), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowErrorReport(const QString& text)
{
    if (reportToStderr) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(ErrorReportText(text)));
        return;
    }
    // A box belongs to the windows' thread: an error of the supply session's
    // own thread is shown there, and that thread goes on at once.
    if (QCoreApplication::instance() &&
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [text] { ShowErrorReport(text); }, Qt::QueuedConnection);
        return;
    }
    if (reportOpen)
        return; // timers keep firing behind an open report; one box is enough
    reportOpen = true;
    ShowMessageBox(QApplication::activeWindow(), QCoreApplication::applicationName(),
                   ErrorReportText(text), QMessageBox::Critical);
    reportOpen = false;
}

bool Guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}
