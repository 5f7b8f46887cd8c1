// The "I-V curve" window: the settings of a sweep, the growing plot, the table
// of the selected curve and its export. It shows and edits; the tracer
// (control/curvetracer.h) does the work on the panel's hook.
#pragma once

#include "control/curvetracer.h"
#include "ui/ivplotview.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class TCurveTableModel;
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
    QCheckBox *BothCheck, *PowerCheck, *LogCheck;
    QPushButton *RunButton, *StopButton, *ClearButton, *ExportButton, *ExportAllButton, *SavePlotButton,
        *CopyPlotButton;
    QLabel *HeldLabel, *WordLabel;
    TCurvePlot* PlotLabel; // the plot, painted at the screen's resolution
    QProgressBar* Progress;
    QTableView* Table; // the selected curve's points

    // The sweeps: on the supply session's thread, reached from here only through WithTracer.
    TCurveTracer Tracer;
    // Open while closing the window asks whether to stop a running sweep.
    QPointer<QMessageBox> StopOrRunOn;

    SweepSettings Settings() const; // as the controls hold them
    static constexpr int PlotWidth = 640, PlotHeight = 360;
    // At the window's plot size, or the default one for saving and copying.
    QImage PlotPicture(QSize size = {PlotWidth, PlotHeight}) const;
    const QFont& PlotFont() const { return PlotLabel->PlotFont(); }
    // The message line's text as it is shown, line by line.
    static constexpr int WordLines = 3;
    QStringList WordShown() const;
    void RunClick();
    void StopClick();
    void ExportClick();
    void ExportAllClick();
    bool ExportAllTo(const QString& path); // every curve; false and a word on failure
    void SavePlotClick();
    void CopyPlotClick();
    // The work behind the buttons, without the dialogs: false after saying why.
    bool ExportTo(const QString& path); // the selected curve
    bool SavePlotTo(const QString& path, const QImage& picture);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowWord(const QString& text);
    void FitWord();
    void CreateControls();
    bool SaveCsv(const QString& path, const std::string& csv, const QString& what);
    void SweptChanged();
    void PlanChanged();
    void ShowPlan();
    void Refresh();
    void ShowPoints();
    const TracedCurve* Selected() const;
    // Runs onSession where the tracer lives, then then here with the tracer as it is after it.
    void WithTracer(std::function<void()> onSession, std::function<void()> then = {});
    TForm1* form_;
    CurveSnapshot shown_; // the curves the plot and the table show
    TCurveTableModel* points_;
    bool planShown_ = true; // the progress bar shows the settings' plan, not the last run
};

// The tracer's way to the panel: the queue, the status, the run mark.
