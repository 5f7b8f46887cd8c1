#include "ui/outergeometry.h"

#include <QEvent>
#include <QWidget>

TOuterGeometry::TOuterGeometry(QWidget* window, const QSize& outer)
    : QObject(window), window_(window), outer_(outer)
{
    window->installEventFilter(this);
}

void TOuterGeometry::Apply(QWidget* window, const QRect& outer)
{
    window->move(outer.topLeft());
    window->resize(outer.size());
    new TOuterGeometry(window, outer.size());
}

bool TOuterGeometry::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != window_)
        return false;
    if (type == QEvent::Show && !shown_) {
        shown_ = true;
        wanted_ = window_->pos(); // where it was placed, the settings file's move included
    }
    if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize)
        return false;
    const QSize frame = window_->frameGeometry().size() - window_->size();
    if (!shown_ || (frame.width() <= 0 && frame.height() <= 0))
        return false; // not framed yet
    window_->removeEventFilter(this);
    deleteLater();
    window_->resize(outer_ - frame);
    // Some window managers put the client area at the point asked for; the
    // frame belongs there, or the window creeps by the title bar on every run.
    if (window_->pos() != wanted_)
        window_->move(wanted_);
    return false;
}
