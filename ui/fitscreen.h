// A window laid out in fixed places (the main window, 1054 x 557 logical
// pixels) may not fit a screen at a scale above 1: at scale 2 on 1920 x 1200
// it would be 2108 pixels wide, its readouts and the chart's right part off
// the screen. There it shows its controls, unchanged, in a scroll area as
// large as the screen allows. At scale 1 nothing changes: the layout is the
// window.
#pragma once

#include <QObject>

class QScrollArea;
class QWidget;

class TFitScreen : public QObject {
    Q_OBJECT
public:
    // Watches window (its controls made) from its first show on; the object
    // lives as the window's child.
    static void Apply(QWidget* window);
    // The scroll area once the window needed one, else null.
    static QScrollArea* Scroller(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TFitScreen(QWidget* window);
    void Fit();
    void Wrap(); // the controls into a scroll area
    QWidget* window_;
};
