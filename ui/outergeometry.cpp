#include "ui/outergeometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>

namespace {
// The place read from the settings file and the one it was moved to, on the window.
const char* const SavedPlace = "kaSavedPlace";
const char* const ShownPlace = "kaShownPlace";
const char* const Watched = "kaFrameWatched"; // for its frame to come

int Into(int start, int length, int areaStart, int areaLength)
{
    if (length >= areaLength)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

QRect AvailableFor(const QWidget* window, const QRect& outer)
{
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : outer;
}
} // namespace

QPoint InsideArea(const QRect& outer, const QRect& available)
{
    return {Into(outer.x(), outer.width(), available.x(), available.width()),
            Into(outer.y(), outer.height(), available.y(), available.height())};
}

void KeepOnScreen(QWidget* window)
{
    QRect outer = window->frameGeometry();
    const QRect available = AvailableFor(window, outer);
    // Taller or wider than the area: down to it, as far as the window's
    // minimum size allows.
    const QSize frame = outer.size() - window->size();
    // (a pixel spare: at a fractional scale the frame's size is rounded)
    const QSize fitting = window->size().boundedTo(available.size() - frame - QSize(1, 1));
    if (fitting != window->size()) {
        window->resize(fitting.expandedTo(window->minimumSize()));
        outer = window->frameGeometry();
    }
    const QPoint inside = InsideArea(outer, available);
    if (inside != outer.topLeft())
        window->move(window->pos() + (inside - outer.topLeft()));
    // Under a window manager the frame comes a moment after the first show,
    // with a move of the window into it: then once more, frame included.
    QWindow* handle = window->windowHandle();
    if (!handle || outer.size() != window->size() || window->property(Watched).toBool())
        return;
    window->setProperty(Watched, true);
    auto framed = std::make_shared<QMetaObject::Connection>();
    *framed = QObject::connect(handle, &QWindow::yChanged, window, [window, framed] {
        if (window->frameGeometry().size() == window->size())
            return;
        QObject::disconnect(*framed);
        KeepOnScreen(window);
    });
}

QPoint PlaceToSave(const QWidget* window)
{
    // A window manager may settle the window up to its frame's size from where
    // it was put; the user's own moves go further.
    const QSize frame = window->frameGeometry().size() - window->size();
    const QVariant shown = window->property(ShownPlace);
    return shown.isValid() && (shown.toPoint() - window->pos()).manhattanLength() <=
                                  frame.width() + frame.height() + 2
               ? window->property(SavedPlace).toPoint()
               : window->pos();
}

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
        // A place partly off the screen (another screen then, another scale
        // now) is moved in; the settings file keeps the place it had.
        window_->setProperty(SavedPlace, wanted_);
        // Room for a frame larger than the one designed for (the frame's
        // pixels do not grow with the scale), and a pixel for rounding.
        const QRect outer(wanted_, outer_ + QSize(1, 16));
        wanted_ = InsideArea(outer, AvailableFor(window_, outer));
        if (wanted_ != outer.topLeft()) {
            window_->move(wanted_);
            window_->setProperty(ShownPlace, wanted_);
        }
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
    // Framed, it may still stand out (its size is fixed, the frame added to
    // it): moved in once more.
    const QRect outer = window_->frameGeometry().adjusted(0, 0, 1, 1);
    const QPoint inside = InsideArea(outer, AvailableFor(window_, outer));
    if (inside != outer.topLeft()) {
        window_->move(window_->pos() + (inside - outer.topLeft()));
        window_->setProperty(ShownPlace, window_->pos());
    }
    return false;
}
