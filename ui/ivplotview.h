// The I-V window's plot as a widget: painted straight onto the screen at its
// device pixel ratio, so that its lines and labels are as sharp as the
// chart's at 1.5 or 2, and drawn the same way into a picture of any size
// for a PNG or the clipboard.
#pragma once

#include "measure/ivcurve.h"

#include <QFont>
#include <QImage>
#include <QWidget>
#include <vector>

class TCurvePlot : public QWidget {
    Q_OBJECT
public:
    // The curves live as long as the plot (the tracer's own list).
    TCurvePlot(QWidget* parent, const std::vector<TracedCurve>& curves);

    void ShowPower(bool on);
    void LogCurrent(bool on);
    const QFont& PlotFont() const { return font_; }
    // The plot as a picture of size logical pixels at one pixel each.
    QImage Picture(QSize size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::vector<TracedCurve>& curves_;
    QFont font_;
    bool power_ = false, log_ = false;
};
