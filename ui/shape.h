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
    // The state in words: "unknown" until a status read has told it (the
    // colours at start, and a button's colour before any read, are no news
    // from the supply), then the colour's.
    QString State() const;
    void SetKnown(bool known);
    // The colour from the supply's status: the state is known from now on.
    void Told(const QColor& colour);

signals:
    void StateChanged(); // the state in words
    // A known state that the supply's status changed (not a button's request,
    // which colours the indicator before the status confirms it).
    void SupplyChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Describe();

    QColor brush_;
    bool known_ = false;
};

// An indicator's state in words, from its colour: red is "on", gray "off";
// any other colour (the background, before the first status read) "unknown".
QString IndicatorState(const QColor& colour);
