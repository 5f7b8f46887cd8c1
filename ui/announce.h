// Says a text to a screen reader without moving the focus: a run's step and
// its end, a sweep's end, the supply switching its output. Orca speaks a
// notification as it is shown, wherever the focus is; a change of a status
// line's name it drops as not about the focused object.
#pragma once

class QString;
class QWidget;

// Shows window's notification (a hidden-size label made at the first call)
// anew with text as its name.
void Announce(QWidget* window, const QString& text);
