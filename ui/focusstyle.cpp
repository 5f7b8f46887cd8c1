/*
 * Puts the focus frame on top of what the base style paints, when the style option says the
 * control has the focus. FrameTheFocus gives one shared style object to the matching widgets a
 * window has at that moment, so it must run after they are made. Item views get their frame
 * through drawPrimitive, the other controls through drawControl or drawComplexControl.
 * TabInLayoutOrder stands apart from the style and works on the layout alone.
 */
#include "ui/focusstyle.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyleOption>
#include <functional>

namespace {
void DrawFrame(const QStyleOption* option, QPainter* painter,
               QPalette::ColorRole colour = QPalette::Highlight)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(option->palette.color(colour), 1));
    painter->setBrush(Qt::NoBrush);
    const QRect frame = FocusFrameRect(option->rect); // two pixels wide
    painter->drawRect(frame);
    painter->drawRect(frame.adjusted(1, 1, -1, -1));
    painter->restore();
}
} // namespace

// A one-pixel pen makes drawRect cover one pixel more than the rectangle's width and height, hence
// 3 off at the right and bottom. A 100 x 30 control at 0,0 gives 95 x 25 at 2,2, which covers 96 x
// 26 and leaves two pixels free on each side.
QRect FocusFrameRect(const QRect& control) { return control.adjusted(2, 2, -3, -3); }

TFocusStyle::TFocusStyle() : QProxyStyle() {}

void FrameTheFocus(QWidget* window)
{
    auto* style = new TFocusStyle;
    // setStyle does not take ownership, so the window has to own the style its widgets share.
    style->setParent(window);
    for (QWidget* w : window->findChildren<QWidget*>())
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QSlider*>(w) ||
            qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w))
            w->setStyle(style);
}

void TFocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if ((element == CE_PushButton || element == CE_CheckBox) && (option->state & State_HasFocus))
        DrawFrame(option, painter);
}

void TFocusStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if ((control == CC_Slider || control == CC_ComboBox || control == CC_SpinBox) &&
        (option->state & State_HasFocus))
        DrawFrame(option, painter);
}

void TFocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        // The frame of its own above replaces the style's faint one; a table's
        // current cell, the one that takes the typing, wears it as well.
        // On a selected cell the highlight is the background: the frame takes
        // the selected text's colour there.
        if (qobject_cast<const QAbstractItemView*>(widget))
            DrawFrame(option, painter,
                      (option->state & State_Selected) ? QPalette::HighlightedText
                                                       : QPalette::Highlight);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TabInLayoutOrder(QLayout* layout)
{
    QWidgetList order;
    std::function<void(QLayout*)> collect = [&](QLayout* l) {
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            // A widget that Tab skips fails this test, and its item has no layout to descend into,
            // so it is left out.
            if (QWidget* w = item->widget(); w && (w->focusPolicy() & Qt::TabFocus))
                order.append(w);
            else if (item->layout())
                collect(item->layout());
        }
    };
    collect(layout);
    // Each call puts one widget right behind its predecessor, so the pairs run front to back: A-B,
    // then B-C.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}
