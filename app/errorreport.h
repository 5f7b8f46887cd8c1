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

// From now on every error report goes to stderr instead of a box: the
// program is ending on a signal, and nobody may be there to press OK.
void ReportErrorsOnStderr();

// The report's text: the error's text with a full stop added when it has none.
QString ErrorReportText(const QString& text);

// How wide a title bar must be for title to show whole under a window
// manager, from the box's font: the title bold and a quarter larger, and room
// for the frame's buttons.
int TitleBarWidth(const QString& title, QFont font);

// A modal message box, at least as wide as its title bar needs; returns the
// button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::Icon icon);
