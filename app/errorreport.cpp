#include "app/errorreport.h"

#include <QApplication>
#include <QCoreApplication>

namespace {
bool reportOpen = false;
} // namespace

QString ErrorReportText(const QString& text)
{
    if (text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowErrorReport(const QString& text)
{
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
