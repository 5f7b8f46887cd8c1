/*
 * Paints a coloured circle and keeps the widget's accessible description equal to its state in
 * words. A status read enters through Told, which sets colour and knowledge in turn; both setters
 * end in Describe, which emits StateChanged only when the words differ.
 */
#include "ui/shape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) { setAccessibleDescription(State()); }

void TShape::setBrush(const QColor& colour)
{
    if (colour == brush_)
        return;
    brush_ = colour;
    update();
    Describe();
}

void TShape::SetKnown(bool known)
{
    if (known == known_)
        return;
    known_ = known;
    Describe();
}

void TShape::Told(const QColor& colour)
{
    // Taken before the setters run: unknown to "on" is a first reading and emits nothing, "on" to
    // "off" emits SupplyChanged.
    const bool wasKnown = known_;
    const QString before = State();
    setBrush(colour);
    SetKnown(true);
    if (wasKnown && State() != before)
        emit SupplyChanged();
}

QString TShape::State() const
{
    return known_ ? IndicatorState(brush_) : QStringLiteral("unknown");
}

void TShape::Describe()
{
    if (accessibleDescription() == State())
        return;
    setAccessibleDescription(State()); // a screen reader follows the state
    emit StateChanged();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    // Inset by half the pen's width: in a box 16 wide the outline covers 0 to 16 and is not cut
    // off.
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
