#include "ui/focusstyle.h"

#include <QPainter>
#include <QStyleOption>

namespace {
void DrawFrame(const QStyleOption* option, QPainter* painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1));
    painter->setBrush(Qt::NoBrush);
    const QRect frame = FocusFrameRect(option->rect); // two pixels wide
    painter->drawRect(frame);
    painter->drawRect(frame.adjusted(1, 1, -1, -1));
    painter->restore();
}
} // namespace

QRect FocusFrameRect(const QRect& control) { return control.adjusted(2, 2, -3, -3); }

TFocusStyle::TFocusStyle() : QProxyStyle() {}

void TFocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && (option->state & State_HasFocus))
        DrawFrame(option, painter);
}

void TFocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_Slider && (option->state & State_HasFocus))
        DrawFrame(option, painter);
}

void TFocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    if (element == PE_FrameFocusRect)
        return; // the frame of its own above replaces the style's faint one
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
