// The chart's drawing surface: shows an off-screen picture, so a half-drawn
// chart is never seen. Until the first picture it shows the window's background.
#pragma once

#include <QImage>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    QImage Picture; // at the screen's devicePixelRatio: draw into it, then call Shown()
    void Shown() { update(); }

protected:
    void paintEvent(QPaintEvent*) override;
};
