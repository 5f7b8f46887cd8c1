// Window sizes and positions are outer ones: frame and title bar included.
//
// On X11 the frame is known only once the window manager has framed the
// window, after the first show. Until then the window stands with its client
// area at the outer position and size (right where no window manager frames
// it); as soon as a frame shows up, the window is moved and resized once so
// that the frame has that position and size. Later moves and resizes by the
// user are left alone.
#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Where a window with the outer rectangle given stands inside the screen's
// available area: moved in by no more than it takes; one larger than the area
// keeps to its left or top edge.
QPoint InsideArea(const QRect& outer, const QRect& available);

// Moves a shown window, frame included, inside its screen's available area.
void KeepOnScreen(QWidget* window);

// The place the settings file keeps for the window: where the file put it,
// unless the user moved it since (a move inside the screen is no change).
QPoint PlaceToSave(const QWidget* window);

class TOuterGeometry : public QObject {
    Q_OBJECT
public:
    // Places window (not yet shown) at outer; the object lives as the window's child.
    static void Apply(QWidget* window, const QRect& outer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOuterGeometry(QWidget* window, const QSize& outer);
    QWidget* window_;
    QSize outer_;
    QPoint wanted_;
    bool shown_ = false;
};
