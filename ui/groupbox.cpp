/*
 * Paints the box without QGroupBox's own painting: first the two rectangles of the frame, then the
 * caption, whose background fill cuts the gap in the top line.
 */
#include "ui/groupbox.h"

#include <QPainter>

TGroupBox::TGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

int TGroupBox::FrameTop() const { return fontMetrics().height() / 2; }

void TGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The last pixel at the right and bottom is left for the light rectangle, which is shifted by
    // one and would otherwise be clipped.
    const QRect frame = rect().adjusted(0, FrameTop(), -1, -1);
    painter.setPen(palette().color(QPalette::Mid)); // the etching: a shadow line ...
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light)); // ... and a light one inside it
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title().isEmpty())
        return;
    const QRect caption(8, 0, fontMetrics().horizontalAdvance(title()) + 4, fontMetrics().height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}
