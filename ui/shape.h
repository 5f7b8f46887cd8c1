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

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor brush_;
};
