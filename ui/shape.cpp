#include "ui/shape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrush(const QColor& colour)
{
    if (colour == brush_)
        return;
    brush_ = colour;
    setAccessibleDescription(IndicatorState(colour)); // a screen reader follows the colour
    update();
    emit StateChanged();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    painter.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
}

QString IndicatorState(const QColor& colour)
{
    if (colour == QColor(255, 0, 0))
        return QStringLiteral("on");
    if (colour == QColor(128, 128, 128))
        return QStringLiteral("off");
    return QStringLiteral("unknown");
}
