// The look of the keyboard focus on buttons, sliders, boxes and table cells: a
// frame in the highlight colour that a user sees at a glance, whatever the
// desktop's style draws (often nothing, or a faint line only after Tab).
#pragma once

#include <QProxyStyle>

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

// The rectangle the frame is drawn along, inside a control of the given size.
QRect FocusFrameRect(const QRect& control);
