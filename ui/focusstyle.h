// The look of the keyboard focus on buttons, sliders, boxes and table cells: a
// frame in the highlight colour that a user sees at a glance, whatever the
// desktop's style draws (often nothing, or a faint line only after Tab).
#pragma once

#include <QProxyStyle>

class QLayout;

class TFocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    TFocusStyle(); // over the application's style

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Gives a window's buttons, sliders, boxes and tables the frame.
void FrameTheFocus(QWidget* window);

// Tab goes through the widgets that take it in the order the layout shows
// them (rows top to bottom, each left to right), not the order they were made.
void TabInLayoutOrder(QLayout* layout);

// The rectangle the frame is drawn along, inside a control of the given size.
QRect FocusFrameRect(const QRect& control);
