// A round indicator: a circle filling its box, one-pixel black outline.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent);

    QColor Brush() const { return brush_; }
    void setBrush(const QColor& colour);

signals:
    void StateChanged(); // the colour, and with it the state in words

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor brush_;
};

// An indicator's state in words, from its colour: red is "on", gray "off";
// any other colour (the background, before the first status read) "unknown".
QString IndicatorState(const QColor& colour);
