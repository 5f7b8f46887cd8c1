// The "I-V curve" window: the settings of a sweep, the growing plot, the table
// of the selected curve and its export. It shows and edits; the tracer
// (measure/curvetracer.h) does the work on the panel's hook.
#pragma once

#include "measure/curvetracer.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TForm1;

class TCurveWindow : public QWidget {
    Q_OBJECT
public:
    explicit TCurveWindow(TForm1* form);

    // --- controls ---
    QComboBox *SweptCombo, *SpacingCombo, *EndCombo, *CurveCombo;
    QDoubleSpinBox *FromSpin, *ToSpin, *StepSpin, *HeldSpin, *SettleSpin, *StopAmpsSpin,
        *StopWattsSpin;
    QSpinBox *CountSpin, *ReadingsSpin;
    QCheckBox *BothCheck, *PowerCheck;
    QPushButton *RunButton, *StopButton, *ClearButton, *ExportButton, *SavePlotButton,
        *CopyPlotButton;
    QLabel *HeldLabel, *WordLabel, *PlotLabel;
    QProgressBar* Progress;
    QTableWidget* Table;

    TCurveTracer Tracer;

    SweepSettings Settings() const; // as the controls hold them
    static constexpr int PlotWidth = 640, PlotHeight = 360;
    // At the window's plot size, or the default one for saving and copying.
    QImage PlotPicture(QSize size = {PlotWidth, PlotHeight}) const;
    void RunClick();
    void StopClick();
    void ExportClick();
    void SavePlotClick();
    void CopyPlotClick();
    bool ExportTo(const QString& path); // the selected curve; false and a word on failure

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void SweptChanged();
    void PlanChanged();
    void ShowPlan();
    void Refresh();
    void FillTable();
    const TracedCurve* Selected() const;
    TForm1* form_;
    QFont plotFont_;
    bool planShown_ = true; // the progress bar shows the settings' plan, not the last run
};

// The tracer's way to the panel: the queue, the status, the run mark.
TracerLine PanelLine(TForm1& form);
