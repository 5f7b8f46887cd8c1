// The general error report and the message boxes of the panel.
//
// Every handler that the event loop calls (timer ticks, clicks, slider and mouse
// events, the window's creation and closing) runs inside Guarded(): an error that
// escapes it is shown in one modal box with the application's title, an error
// icon and OK, and the rest of the handler is skipped. Timers go on firing behind
// the box; while one report is open, further errors do not stack another box
// on top of it.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <stdexcept>

// Runs one handler; returns false when it failed (the error has been reported).
bool Guarded(const std::function<void()>& handler);

// Shows the error report for one error text, unless a report is already open.
void ShowErrorReport(const QString& text);

// The report's text: the error's text with a full stop added when it has none.
QString ErrorReportText(const QString& text);

// A modal message box; returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::Icon icon);
