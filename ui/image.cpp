/*
 * Copies the picture to the widget's top left corner; a null one paints nothing.
 */
#include "ui/image.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void TImage::paintEvent(QPaintEvent*)
{
    if (Picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, Picture);
}
