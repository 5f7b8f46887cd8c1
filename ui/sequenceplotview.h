// The Sequence window's plot as a widget: painted at the screen's device pixel
// ratio, zoomed on the time axis with the mouse wheel or +, - and 0 (the whole
// axis), and a cursor that follows the pointer or the arrow keys and reads out
// time, voltage and current, in the plot and as its description for screen
// readers.
#pragma once

#include "measure/sequenceplot.h"

#include <QFont>
#include <QTimer>
#include <QWidget>

class TSequencePlot : public QWidget {
    Q_OBJECT
public:
    explicit TSequencePlot(QWidget* parent);

    // What to draw; the steps and the trace must live while they are shown.
    // Another plan, or a run where there was none (or none where there was
    // one), shows the whole axis again.
    void Show(const SeqPlotData& data);
    const SeqPlotData& Data() const { return data_; }
    // The part of the axis shown (clamped to it), and the cursor.
    SeqPlotView View() const;
    bool Zoomed() const { return view_.spanMs > 0; }
    QString Readout() const; // the cursor's, or empty without one
    const QFont& PlotFont() const { return font_; }

    void ZoomAt(std::int64_t ms, double factor); // factor < 1: in
    void ResetZoom();
    void PlaceCursor(std::optional<std::int64_t> ms);
    std::int64_t MsAt(double x) const; // the time at a logical x

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::int64_t EndMs() const;
    void Describe();

    SeqPlotData data_;
    std::vector<SeqStep> shownSteps_; // the plan the view was zoomed on
    SeqPlotView view_;
    QFont font_;
    bool byPointer_ = false; // the cursor follows the mouse (else the keys)
    QTimer describeLater_;   // a pointer at rest is described, not every move
};
