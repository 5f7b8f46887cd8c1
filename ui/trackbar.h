// A horizontal slider with the panel's change rule, over QSlider.
//
// Setting the position from code clamps it into the range and runs OnChange only
// when the position really changes. A move by the user runs OnChange for every
// scroll notification: each step of a drag, each key or page step (one step
// each), and the final notification at mouse release, even when the position
// did not change.
//
// Keys and the wheel move the thumb only one step at a time: Home and End (to
// either end of the range in one key) do nothing, and the wheel moves only the
// slider that has the keyboard focus, never one the pointer merely crosses.
// Only the left button acts: the middle one (X's paste button) would set the
// thumb to where it was pressed, up to the whole range in one click, and the
// right one would hand the focus, and so the wheel, to the slider.
#pragma once

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QWheelEvent>
#include <functional>

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    TTrackBar(int max, QWidget* parent);

    int Position() const { return sliderPosition(); }
    void setPosition(int position);

    std::function<void()> OnChange;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void Changed();
};
