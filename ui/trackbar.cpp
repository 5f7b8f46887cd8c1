#include "ui/trackbar.h"

#include "app/errorreport.h"

#include <QGuiApplication>

TTrackBar::TTrackBar(int max, QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, max);
    setSingleStep(1);
    setPageStep(1);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus); // a click or Tab gives the focus, the wheel never does
    // actionTriggered comes for every user action (drag step, key, page click, wheel)
    // after sliderPosition() has moved and before the value follows it.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { Changed(); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { Changed(); });
}

void TTrackBar::setPosition(int position)
{
    position = qBound(minimum(), position, maximum());
    if (position == sliderPosition())
        return;
    setValue(position);
    if (OnChange)
        OnChange();
}

void TTrackBar::Changed()
{
    if (OnChange)
        Guarded(OnChange);
}

void TTrackBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept(); // swallowed: nothing moves, nothing is sent
        return;
    }
    QSlider::mousePressEvent(event);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void TTrackBar::focusInEvent(QFocusEvent* event)
{
    // Qt hands the focus over on any button's press, before the press arrives.
    if (event->reason() == Qt::MouseFocusReason &&
        !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        clearFocus();
        return;
    }
    QSlider::focusInEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // QSlider reports the release of a dragged thumb (sliderReleased) but not the
    // end of a click in the channel; the release ends every press all the same.
    const bool dragging = isSliderDown();
    QSlider::mouseReleaseEvent(event);
    if (event->isAccepted() && !dragging)
        Changed();
}

void TTrackBar::keyPressEvent(QKeyEvent* event)
{
    // One key to the end of the range would put the whole 30 V (or 5 A) on the load.
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        event->accept();
        return;
    }
    QSlider::keyPressEvent(event);
}

void TTrackBar::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore(); // a pointer passing over on its way elsewhere
        return;
    }
    QSlider::wheelEvent(event);
}
