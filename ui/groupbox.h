// A group box as the panel draws it: an etched frame whose top line runs
// through the middle of the caption, the caption interrupting that line, and
// the window's own background inside.
#pragma once

#include <QGroupBox>

class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    TGroupBox(const QString& caption, QWidget* parent);

    // The row of the frame's top line.
    int FrameTop() const;

protected:
    void paintEvent(QPaintEvent*) override;
};
