// The window "Sequence": the step table, the plan's plot with the measured run,
// and the buttons. It only shows and edits; the run itself is TSequencer's,
// which rides on the panel's hook. Closing the window hides it; with a run
// going on it asks first whether to stop the run or let it run on.
#pragma once

#include "control/sequence.h"
#include "control/sequencer.h"
#include "measure/runlog.h"
#include "measure/sequenceplot.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QModelIndex;
class QPushButton;
class QSpinBox;
class QTableView;
class TForm1;
class TSequencePlot;
class TStepTableModel;

class TSequenceWindow : public QWidget {
    Q_OBJECT
public:
    explicit TSequenceWindow(TForm1* form);

    TSequencePlot* Plot;
    QTableView* StepTable; // on Model()
    QPushButton *AddButton, *RemoveButton, *UpButton, *DownButton, *RampButton;
    QPushButton *LoadButton, *SaveButton, *RunButton, *PauseButton, *StopButton;
    QPushButton *NewButton, *UndoButton, *ExportRunButton, *RunFromButton, *NextButton;
    QSpinBox* RepeatSpin;
    QCheckBox* ForeverCheck;
    QCheckBox* LogCheck; // "Log to file": the next run writes its rows as they come
    QComboBox* AtEndCombo;
    QLabel *RefusalLabel, *StatusLabel, *PlanLabel;

    const std::vector<SeqStep>& Steps() const;
    TStepTableModel* Model() const { return model_; } // the plan, its history and unsaved mark
    void SetSteps(std::vector<SeqStep> steps);
    // The run: on the supply session's thread, reached from here only through WithRun.
    TSequencer& Sequencer() { return sequencer_; }
    bool RunShownActive() const { return run_.Active(); } // as the session last told
    const SeqTrace& Trace() const { return trace_; }      // the run the plot shows

    void AddStepClick();
    void RemoveClick();
    void MoveUpClick();
    void MoveDownClick();
    void RampClick();
    void LoadClick();
    void SaveClick();
    void RunClick();
    void PauseClick();
    void StopClick();
    void NewClick();
    void UndoClick();
    void ExportRunClick();
    void RunFromClick(); // from the selected step
    void NextStepClick();
    // The last run's measurements; done hears false after the window said why.
    void ExportRun(const QString& path, std::function<void(bool)> done = {});
    // The next run's log goes to path (empty: no log), as "Log to file" chooses.
    void LogTo(const QString& path);
    const QString& LogPath() const { return logPath_; }
    // The work behind Load and Save, without the dialogs: false after saying why.
    bool LoadFile(const QString& path);
    bool SaveFile(const QString& path);

    // The panel's events, from the session's hook (on the session's thread).
    void PanelEventArrived(const PanelEvent& event);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlanChanged();
    void Refuse(const QModelIndex& cell, const QString& text);
    void SetCurrentRow(int row);
    int CurrentRow() const;
    void ForgetRun();
    void ShowPlan();
    void RunFrom(int first);
    void RunChanged();
    void Refresh(bool plot = true);
    void Draw(bool plot);
    // Runs onSession where the run lives, then then here with the run as it is after it.
    void WithRun(std::function<void()> onSession, std::function<void()> then = {});
    void EnableButtons();
    QString AskPath(bool save);
    bool Room(std::size_t count);
    void LogClick(bool on);
    void Warn(const QString& text);

    TForm1* form_;
    TStepTableModel* model_;
    TSequencer sequencer_; // touched on the session's thread only
    SeqSnapshot run_;      // the run as the session last told it
    QString logPath_;      // where the next run writes its log; empty: none
    TRunLog runLog_;       // the running run's log, written on the session's thread
    QTimer refresh_;
    QTimer planClock_; // "if run now, it ends at 14:32" moves on with the clock
    SeqTrace trace_;
    int ticks_ = 0;
    bool wasActive_ = false; // a run went on at the last change
    bool runShown_ = false; // the plot and the status line show the last run
};
