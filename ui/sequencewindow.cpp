#include "ui/sequencewindow.h"

#include "app/errorreport.h"
#include "measure/sequenceplot.h"
#include "settings/filebytes.h"
#include "ui/Korad.h"
#include "ui/announce.h"
#include "ui/celleditor.h"
#include "ui/decimalcomma.h"
#include "ui/focusstyle.h"
#include "ui/labelled.h"
#include "ui/outergeometry.h"
#include "ui/sequenceplotview.h"
#include "ui/steptablemodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QPushButton* Button(const char* name, const char* caption, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QDoubleSpinBox* Spin(double max, int decimals, double value, const char* name, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setLocale(QLocale::c()); // '.' whatever the regional settings
    TakeCommaAsPoint(spin);
    spin->setDecimals(decimals);
    spin->setRange(decimals == 1 ? 1.0 : 0.0, max);
    spin->setSingleStep(decimals == 1 ? 1.0 : decimals == 2 ? 0.1 : 0.01);
    spin->setValue(value);
    return spin;
}

// "Ramp...": the linear ramp's end points, step count, step duration and
// output. The duration is never below what the line needs for the ramp's
// steps after before (none: the table is empty), and the dialog says it.
std::optional<RampSpec> AskRamp(QWidget* parent, const SeqStep* before)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("RampDialog"));
    dialog.setWindowTitle(QStringLiteral("Ramp"));
    auto* form = new QFormLayout(&dialog);
    auto* v0 = Spin(30.99, 2, 0.0, "StartVoltage", &dialog);
    auto* v1 = Spin(30.99, 2, 5.0, "EndVoltage", &dialog);
    auto* a0 = Spin(5.099, 3, 1.0, "StartCurrent", &dialog);
    auto* a1 = Spin(5.099, 3, 1.0, "EndCurrent", &dialog);
    auto* count = new QSpinBox(&dialog);
    count->setObjectName(QStringLiteral("StepCount"));
    count->setRange(2, 1000);
    count->setValue(10);
    auto* seconds = Spin(86400.0, 1, 1.0, "StepDuration", &dialog);
    auto* output = new QCheckBox(QStringLiteral("on"), &dialog);
    output->setObjectName(QStringLiteral("RampOutput"));
    output->setChecked(true);
    form->addRow(QStringLiteral("Start voltage (V)"), v0);
    form->addRow(QStringLiteral("End voltage (V)"), v1);
    form->addRow(QStringLiteral("Start current (A)"), a0);
    form->addRow(QStringLiteral("End current (A)"), a1);
    form->addRow(QStringLiteral("Steps"), count);
    form->addRow(QStringLiteral("Duration per step (s)"), seconds);
    form->addRow(QStringLiteral("Output"), output);
    auto* minimum = new QLabel(&dialog);
    minimum->setObjectName(QStringLiteral("RampMinimum"));
    minimum->setWordWrap(true);
    form->addRow(minimum);
    auto spec = [=] {
        RampSpec spec;
        spec.startCentivolts = int(std::lround(v0->value() * 100));
        spec.endCentivolts = int(std::lround(v1->value() * 100));
        spec.startMilliamps = int(std::lround(a0->value() * 1000));
        spec.endMilliamps = int(std::lround(a1->value() * 1000));
        spec.count = count->value();
        spec.deciseconds = int(std::lround(seconds->value() * 10));
        spec.output = output->isChecked();
        return spec;
    };
    const auto keepable = [=] {
        const int least = RampMinDeciseconds(spec(), before);
        seconds->setMinimum(least / 10.0); // a shorter value typed becomes the minimum
        minimum->setText(
            QStringLiteral("At least %1 s a step: what each step sends takes that "
                           "long on the line.")
                .arg(QString::fromStdString(FormatSeqField(SeqColumn::Duration, least))));
    };
    for (QDoubleSpinBox* spin : {v0, v1, a0, a1})
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, &dialog, keepable);
    QObject::connect(count, &QSpinBox::valueChanged, &dialog, keepable);
    QObject::connect(output, &QCheckBox::toggled, &dialog, keepable);
    keepable();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    RampSpec chosen = spec();
    chosen.deciseconds = std::max(chosen.deciseconds, RampMinDeciseconds(chosen, before));
    return chosen;
}
} // namespace

// The sequencer's place on the panel's hook: the window is made at the first
// "Sequence..." and lives as long as the panel.
void TForm1::SequenceClick()
{
    if (!sequenceWindow_) {
        sequenceWindow_ = new TSequenceWindow(this);
        session_.Post([this, window = sequenceWindow_] {
            session_.AddAddOn(
                [window](const PanelEvent& event) { window->PanelEventArrived(event); });
            // The set-points the supply last reported, read back before the window
            // was made: a run's first step orders its values against them.
            for (const auto& [kind, text] :
                 {std::pair{PanelEvent::Kind::SetVoltage, session_.setVoltageText},
                  std::pair{PanelEvent::Kind::SetCurrent, session_.setCurrentText}})
                if (!text.empty())
                    window->PanelEventArrived({kind, {}, {}, text});
        });
    }
    sequenceWindow_->show();
    KeepOnScreen(sequenceWindow_);
    sequenceWindow_->raise();
    sequenceWindow_->activateWindow();
}

TSequenceWindow::TSequenceWindow(TForm1* form)
    : QWidget(form, Qt::Window), form_(form), model_(new TStepTableModel(this)),
      sequencer_(form->Session()), runLog_(sequencer_, [this](const QString& text) {
          // Told after the tick: the run goes on, the box does not hold the poll.
          QMetaObject::invokeMethod(
              this, [this, text] { Warn(text); }, Qt::QueuedConnection);
      })
{
    setObjectName(QStringLiteral("SequenceWindow"));
    setWindowTitle(QStringLiteral("Sequence"));
    Plot = new TSequencePlot(this);
    StepTable = new QTableView(this);
    StepTable->setObjectName(QStringLiteral("StepTable"));
    StepTable->setModel(model_);
    StepTable->setAccessibleName(QStringLiteral("Steps"));
    StepTable->setItemDelegate(new TStepCells(StepTable));
    // Each column as wide as its header at least, the last one taking the rest.
    StepTable->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    StepTable->horizontalHeader()->setStretchLastSection(true);
    // One cell at a time: the one that takes the typing shows as such.
    StepTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    StepTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the buttons (arrows move between cells): a
    // keyboard user must reach Pause and Stop.
    StepTable->setTabKeyNavigation(false);
    StepTable->setEditTriggers(QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    RefusalLabel = new QLabel(this);
    RefusalLabel->setObjectName(QStringLiteral("RefusalLabel"));
    RefusalLabel->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));

    AddButton = Button("AddButton", "Add step", this);
    RemoveButton = Button("RemoveButton", "Remove", this);
    UpButton = Button("UpButton", "Move up", this);
    DownButton = Button("DownButton", "Move down", this);
    RampButton = Button("RampButton", "Ramp...", this);
    LoadButton = Button("LoadButton", "Load...", this);
    SaveButton = Button("SaveButton", "Save...", this);
    RunButton = Button("RunButton", "Run", this);
    PauseButton = Button("PauseButton", "Pause", this);
    StopButton = Button("StopButton", "Stop", this);
    NewButton = Button("NewButton", "New", this);
    UndoButton = Button("UndoButton", "Undo", this);
    ExportRunButton = Button("ExportRunButton", "Export run...", this);
    RunFromButton = Button("RunFromButton", "Run from step", this);
    NextButton = Button("NextButton", "Next step", this);
    UndoButton->setShortcut(QKeySequence::Undo);
    UndoButton->setToolTip(QStringLiteral("Undo the last edit or removal (Ctrl+Z)"));
    NewButton->setToolTip(QStringLiteral("Start an empty table"));
    ExportRunButton->setToolTip(QStringLiteral("Save what the last run measured as CSV"));
    RunFromButton->setToolTip(QStringLiteral("Run from the selected step"));
    NextButton->setToolTip(QStringLiteral("End the running step now; the rest moves up"));
    PlanLabel = new QLabel(this);
    PlanLabel->setObjectName(QStringLiteral("PlanLabel"));
    // The keyboard reaches the file and the run without the mouse.
    LoadButton->setShortcut(QKeySequence::Open);
    SaveButton->setShortcut(QKeySequence::Save);
    RunButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    LoadButton->setToolTip(QStringLiteral("Load a step file (Ctrl+O)"));
    SaveButton->setToolTip(QStringLiteral("Save the steps to a file (Ctrl+S)"));
    RunButton->setToolTip(QStringLiteral("Run the steps (Ctrl+R)"));
    RepeatSpin = new QSpinBox(this);
    RepeatSpin->setObjectName(QStringLiteral("RepeatSpin"));
    RepeatSpin->setRange(1, 9999);
    ForeverCheck = new QCheckBox(QStringLiteral("forever"), this);
    ForeverCheck->setObjectName(QStringLiteral("ForeverCheck"));
    LogCheck = new QCheckBox(QStringLiteral("Log to file..."), this);
    LogCheck->setObjectName(QStringLiteral("LogCheck"));
    LogCheck->setToolTip(QStringLiteral("Write the next run's rows to a file as they come"));
    AtEndCombo = new QComboBox(this);
    AtEndCombo->setObjectName(QStringLiteral("AtEndCombo"));
    AtEndCombo->addItems(
        {QStringLiteral("switch the output off"), QStringLiteral("keep the last step")});
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);
    // Its name is what a screen reader hears: set when a step begins, the run
    // ends or is refused (each an event), not with every tick of the clock.
    StatusLabel->setAccessibleName(QStringLiteral("No run yet"));

    auto* edit = new QHBoxLayout;
    for (QPushButton* b : {NewButton, AddButton, RemoveButton, UpButton, DownButton, RampButton,
                           UndoButton, LoadButton, SaveButton})
        edit->addWidget(b);
    auto* run = new QHBoxLayout;
    // Each box by its label, for a screen reader as for the eye.
    for (auto [caption, box] : {std::pair<const char*, QWidget*>{"Repeat", RepeatSpin},
                                std::pair<const char*, QWidget*>{"At the end", AtEndCombo}}) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        LabelField(label, box);
        run->addWidget(label);
        run->addWidget(box);
        if (box == RepeatSpin) {
            run->addWidget(ForeverCheck);
            run->addSpacing(12);
        }
    }
    run->addSpacing(12);
    run->addWidget(LogCheck);
    run->addStretch();
    for (QPushButton* b : {RunButton, RunFromButton, PauseButton, NextButton, StopButton})
        run->addWidget(b);
    auto* after = new QHBoxLayout;
    after->addWidget(PlanLabel, 1);
    after->addWidget(ExportRunButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Plot, 1);
    layout->addWidget(StepTable, 1);
    layout->addWidget(RefusalLabel);
    layout->addLayout(edit);
    layout->addLayout(run);
    layout->addLayout(after);
    layout->addWidget(StatusLabel);
    TabInLayoutOrder(layout);
    resize(720, 620);

    auto onClick = [this](QPushButton* button, void (TSequenceWindow::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    onClick(AddButton, &TSequenceWindow::AddStepClick);
    onClick(RemoveButton, &TSequenceWindow::RemoveClick);
    onClick(UpButton, &TSequenceWindow::MoveUpClick);
    onClick(DownButton, &TSequenceWindow::MoveDownClick);
    onClick(RampButton, &TSequenceWindow::RampClick);
    onClick(LoadButton, &TSequenceWindow::LoadClick);
    onClick(SaveButton, &TSequenceWindow::SaveClick);
    onClick(RunButton, &TSequenceWindow::RunClick);
    onClick(PauseButton, &TSequenceWindow::PauseClick);
    onClick(StopButton, &TSequenceWindow::StopClick);
    onClick(NewButton, &TSequenceWindow::NewClick);
    onClick(UndoButton, &TSequenceWindow::UndoClick);
    onClick(ExportRunButton, &TSequenceWindow::ExportRunClick);
    onClick(RunFromButton, &TSequenceWindow::RunFromClick);
    onClick(NextButton, &TSequenceWindow::NextStepClick);
    connect(RepeatSpin, &QSpinBox::valueChanged, this, [this] { ShowPlan(); });
    connect(ForeverCheck, &QCheckBox::toggled, this, [this] { ShowPlan(); });
    // An edit taken: the refusal before it is void, and the plan is another.
    connect(model_, &TStepTableModel::Edited, this, [this] {
        Guarded([&] {
            RefusalLabel->clear();
            ForgetRun();
            ShowPlan();
            Refresh();
        });
    });
    connect(model_, &TStepTableModel::Changed, this, [this] { Guarded([&] { PlanChanged(); }); });
    connect(model_, &TStepTableModel::Refused, this,
            [this](const QModelIndex& cell, const QString& text) {
                Guarded([&] { Refuse(cell, text); });
            });
    connect(ForeverCheck, &QCheckBox::toggled, RepeatSpin, &QWidget::setDisabled);
    // On the session's thread: the log of a run that ended is closed there
    // (whole, and on the disk since its last step's end), then the window shows.
    sequencer_.OnChange = [this] {
        const bool logEnded = !sequencer_.Active() && runLog_.IsOpen();
        if (logEnded)
            runLog_.Close();
        WithRun({}, [this, logEnded] {
            if (logEnded)
                LogTo(QString()); // the next run's log is asked for anew, never overwritten
            RunChanged();
        });
    };
    connect(LogCheck, &QCheckBox::clicked, this,
            [this](bool on) { Guarded([&] { LogClick(on); }); });
    refresh_.setInterval(250);
    // The status line's clock four times a second, the plot once a second: a
    // redraw costs a few milliseconds, and the run must stay light on the CPU.
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(++ticks_ % 4 == 0); });
    planClock_.setInterval(10000);
    connect(&planClock_, &QTimer::timeout, this, [this] {
        if (isVisible())
            ShowPlan();
    });
    planClock_.start();
    PlanChanged();
    EnableButtons();
    Refresh();
    FrameTheFocus(this);
    AddButton->setFocus(Qt::OtherFocusReason); // an empty table takes no typing
}

// Escape hides the window, as closing it does; a run goes on.
void TSequenceWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        hide();
    else
        QWidget::keyPressEvent(event);
}

// Closing the window while a run goes on asks what becomes of the run; Escape
// only hides the window, and the run goes on, as the chart's mark shows.
void TSequenceWindow::closeEvent(QCloseEvent* event)
{
    if (!run_.Active()) {
        QWidget::closeEvent(event);
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Sequence"),
                    QStringLiteral("A sequence is running. Stop it, or let it run on with the "
                                   "window closed? (A click on its mark on the chart opens the "
                                   "window again.)"),
                    QMessageBox::Cancel, this);
    QPushButton* stop = box.addButton(QStringLiteral("Stop the run"), QMessageBox::AcceptRole);
    stop->setObjectName(QStringLiteral("StopRunButton"));
    QPushButton* runOn = box.addButton(QStringLiteral("Let it run on"), QMessageBox::AcceptRole);
    runOn->setObjectName(QStringLiteral("RunOnButton"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == stop)
        WithRun([this] { sequencer_.Stop(); });
    if (box.clickedButton() == stop || box.clickedButton() == runOn)
        QWidget::closeEvent(event);
    else
        event->ignore(); // the window stays, and so does the run
}

void TSequenceWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Refresh(); // the plot is drawn only while the window is shown
}

void TSequenceWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Refresh(); // the plot at the new size
}

void TSequenceWindow::PanelEventArrived(const PanelEvent& event)
{
    // The plot's readings: every one the run heard, at its time in the run.
    const bool running = sequencer_.Active();
    const std::int64_t at = sequencer_.ElapsedMs();
    sequencer_.Take(event);
    if (running)
        QMetaObject::invokeMethod(this, [this, event, at] { trace_.Heard(event, at); });
}

const std::vector<SeqStep>& TSequenceWindow::Steps() const { return model_->Steps(); }

void TSequenceWindow::SetSteps(std::vector<SeqStep> steps)
{
    model_->SetSteps(std::move(steps));
    Refresh();
}

// The plan's rows changed: its plot and length, and the running step painted anew.
void TSequenceWindow::PlanChanged()
{
    ForgetRun();
    model_->Highlight(-1);
    ShowPlan();
    RunChanged();
}

// Another plan: the last run's measured trace and its status line belong to
// the plan it ran, not to this one.
void TSequenceWindow::ForgetRun()
{
    if (run_.Active())
        return;
    runShown_ = false;
    trace_.Clear();
    StatusLabel->clear(); // also a refusal of the plan before this change
}

// A value refused in a cell, said where it was typed; the cell shows the step's value still.
void TSequenceWindow::Refuse(const QModelIndex& cell, const QString& text)
{
    RefusalLabel->setText(text);
    Announce(this, text); // the editor has closed; the focus is back on the cell
    const QRect shown = StepTable->visualRect(cell);
    if (StepTable->isVisible())
        QToolTip::showText(StepTable->viewport()->mapToGlobal(shown.bottomLeft()), text, StepTable);
}

int TSequenceWindow::CurrentRow() const { return StepTable->currentIndex().row(); }

// The row's first cell becomes the current one, and the only one selected.
void TSequenceWindow::SetCurrentRow(int row)
{
    StepTable->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect);
}

void TSequenceWindow::AddStepClick()
{
    const std::vector<SeqStep>& steps = model_->Steps();
    const int row = CurrentRow();
    SeqStep step =
        steps.empty() ? SeqStep{} : steps[std::size_t(row >= 0 ? row : int(steps.size()) - 1)];
    if (steps.empty())
        step = SeqStep{500, 100, true, 100, -1}; // 5 V, 100 mA, on, 10 s
    const int at = row >= 0 ? row + 1 : int(steps.size());
    if (!Room(1))
        return;
    model_->Insert(at, step);
    SetCurrentRow(at);
}

void TSequenceWindow::RemoveClick()
{
    const int row = CurrentRow();
    if (row < 0 || row >= model_->rowCount())
        return;
    model_->Remove(row);
    if (model_->rowCount() > 0)
        SetCurrentRow(std::min(row, model_->rowCount() - 1));
}

void TSequenceWindow::MoveUpClick()
{
    const int row = CurrentRow();
    if (row < 1 || row >= model_->rowCount())
        return;
    model_->Swap(row - 1);
    SetCurrentRow(row - 1);
}

void TSequenceWindow::MoveDownClick()
{
    const int row = CurrentRow();
    if (row < 0 || row + 1 >= model_->rowCount())
        return;
    model_->Swap(row);
    SetCurrentRow(row + 1);
}

void TSequenceWindow::RampClick()
{
    const std::vector<SeqStep>& steps = model_->Steps();
    const std::optional<RampSpec> spec = AskRamp(this, steps.empty() ? nullptr : &steps.back());
    if (!spec)
        return;
    const std::vector<SeqStep> ramp = Ramp(*spec);
    if (!Room(ramp.size()))
        return;
    model_->Append(ramp);
}

// Whether count more steps fit: the table holds no more than a file may.
bool TSequenceWindow::Room(std::size_t count)
{
    if (Steps().size() + count <= std::size_t(MaxSequenceSteps))
        return true;
    Warn(QStringLiteral("A sequence holds at most %1 steps.").arg(MaxSequenceSteps));
    return false;
}

QString TSequenceWindow::AskPath(bool save)
{
    QFileDialog dialog(
        this, save ? QStringLiteral("Save sequence") : QStringLiteral("Load sequence"),
        save ? QDir(DocumentsFolder()).filePath(QStringLiteral("sequence.csv")) : DocumentsFolder(),
        QStringLiteral("CSV files (*.csv)"));
    dialog.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (save)
        dialog.setDefaultSuffix(QStringLiteral("csv"));
    return ChosenFile(dialog);
}

void TSequenceWindow::LoadClick()
{
    const QString path = AskPath(false);
    if (!path.isEmpty())
        LoadFile(path);
}

void TSequenceWindow::SaveClick()
{
    if (Steps().empty()) {
        Warn(QStringLiteral("There is nothing to save: the table has no steps."));
        return;
    }
    const QString path = AskPath(true);
    if (!path.isEmpty())
        SaveFile(path);
}

bool TSequenceWindow::LoadFile(const QString& path)
{
    std::optional<QString> why;
    std::vector<SeqStep> steps;
    try {
        const std::string bytes = ReadFileUpTo(QFile::encodeName(path).toStdString(),
                                               MaxSequenceBytes); // enough to refuse a longer file
        if (const auto refusal = ReadSequence(bytes, steps))
            why = QString::fromStdString(*refusal);
    } catch (const std::exception& e) {
        why = QString::fromLocal8Bit(e.what());
    }
    if (why) {
        Warn(QStringLiteral("The sequence cannot be loaded from \"%1\": %2.").arg(path, *why));
        return false;
    }
    RefusalLabel->clear();
    model_->Load(std::move(steps));
    Refresh();
    return true;
}

bool TSequenceWindow::SaveFile(const QString& path)
{
    const std::optional<QString> why = SaveWhole(path, WriteSequence(Steps()));
    if (why)
        Warn(QStringLiteral("The sequence cannot be saved to \"%1\": %2.").arg(path, *why));
    else
        model_->MarkSaved();
    return !why;
}

void TSequenceWindow::UndoClick()
{
    if (!model_->CanUndo() || run_.Active())
        return;
    RefusalLabel->clear();
    model_->Undo();
    Refresh();
    // The table changed under the focus: say so, and how many steps it holds.
    const std::size_t count = Steps().size();
    Announce(this, count == 1 ? QStringLiteral("Undone: 1 step")
                              : QStringLiteral("Undone: %1 steps").arg(count));
}

void TSequenceWindow::NewClick()
{
    if (run_.Active() || Steps().empty())
        return;
    if (model_->Modified()) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Sequence"),
                        QStringLiteral("The table holds steps that are not saved. Clear it?"),
                        QMessageBox::Yes | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    RefusalLabel->clear();
    model_->Load({});
    Refresh();
}

void TSequenceWindow::ExportRunClick()
{
    if (!run_.measured) {
        Warn(QStringLiteral("There is nothing to export: no run has measured anything yet."));
        return;
    }
    const QString path = AskSavePath(this, QStringLiteral("Export run"),
                                     QDateTime::currentDateTime().toString(
                                         QStringLiteral("'ka3005p-run-'yyyyMMdd-HHmmss'.csv'")),
                                     QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        ExportRun(path);
}

void TSequenceWindow::ExportRun(const QString& path, std::function<void(bool)> done)
{
    // The rows are copied where the run keeps them; written from here, so a
    // slow disk holds up only this window.
    form_->Session().Post([this, path, done] {
        QMetaObject::invokeMethod(this, [this, path, done, rows = sequencer_.RunRows()] {
            const std::optional<QString> why = SaveWhole(path, SequenceRunCsv(rows));
            if (why)
                Warn(QStringLiteral("The run cannot be exported to \"%1\": %2.").arg(path, *why));
            else
                StatusLabel->setText(QStringLiteral("Run exported to \"%1\".").arg(path));
            if (done)
                done(!why);
        });
    });
}

// The plan's length, with repeats or forever, and when it ends: run now, or running.
void TSequenceWindow::ShowPlan()
{
    const bool active = run_.Active();
    PlanLabel->setText(QString::fromStdString(
        PlanText(active ? run_.steps : Steps(), ForeverCheck->isChecked() ? 0 : RepeatSpin->value(),
                 QDateTime::currentDateTime(), active, active ? run_.leftMs : std::nullopt)));
}

void TSequenceWindow::RunClick() { RunFrom(0); }

void TSequenceWindow::RunFromClick() { RunFrom(std::max(0, CurrentRow())); }

void TSequenceWindow::NextStepClick()
{
    WithRun([this] { sequencer_.NextStep(); });
}

// "Log to file...": the file for the next run's log, asked at once; unticked,
// the next run keeps no log.
void TSequenceWindow::LogClick(bool on)
{
    QString path;
    if (on)
        path = AskSavePath(this, QStringLiteral("Log the run to"),
                           QDateTime::currentDateTime().toString(
                               QStringLiteral("'ka3005p-run-'yyyyMMdd-HHmmss'.csv'")),
                           QStringLiteral("CSV files (*.csv)"));
    LogTo(path);
}

void TSequenceWindow::LogTo(const QString& path)
{
    logPath_ = path;
    LogCheck->setChecked(!path.isEmpty());
    LogCheck->setToolTip(path.isEmpty()
                             ? QStringLiteral("Write the next run's rows to a file as they come")
                             : QStringLiteral("The next run writes its rows to \"%1\"").arg(path));
}

void TSequenceWindow::RunFrom(int first)
{
    const int passes = ForeverCheck->isChecked() ? 0 : RepeatSpin->value();
    const bool keepLast = AtEndCombo->currentIndex() == 1;
    auto why = std::make_shared<std::optional<std::string>>();
    WithRun(
        [this, why, steps = Steps(), passes, keepLast, first, logPath = logPath_] {
            // The log's file is replaced only for a run that starts.
            *why = sequencer_.WhyNot(steps, passes, first);
            if (!*why && !logPath.isEmpty())
                if (const std::optional<QString> refused =
                        runLog_.Open(QFile::encodeName(logPath).toStdString()))
                    *why = QStringLiteral("The run cannot be logged to \"%1\": %2.")
                               .arg(logPath, *refused)
                               .toStdString();
            if (!*why)
                *why = sequencer_.Start(steps, passes, keepLast, first);
            if (*why && runLog_.IsOpen()) { // the run did not start: its log holds only the header
                runLog_.Close();
                QFile::remove(logPath);
            }
        },
        [this, why] {
            Refresh();
            if (!*why)
                return;
            StatusLabel->setText(QString::fromStdString(**why)); // over the last run's line
            StatusLabel->setAccessibleName(StatusLabel->text());
            Announce(this, StatusLabel->text());
        });
}

void TSequenceWindow::WithRun(std::function<void()> onSession, std::function<void()> then)
{
    form_->Session().Post([this, onSession, then] {
        if (onSession)
            onSession();
        QMetaObject::invokeMethod(this, [this, then, shown = sequencer_.Snapshot()] {
            run_ = shown;
            if (then)
                then();
        });
    });
}

void TSequenceWindow::PauseClick()
{
    WithRun([this] {
        if (sequencer_.State() == SeqState::Paused)
            sequencer_.Resume();
        else
            sequencer_.Pause();
    });
}

void TSequenceWindow::StopClick()
{
    WithRun([this] { sequencer_.Stop(); });
}

// A step began or the run ended: the highlighted row, the buttons, the plot.
void TSequenceWindow::RunChanged()
{
    trace_.Follow(run_.Active(), run_.state == SeqState::Paused, run_.stepIndex, run_.pass,
                  run_.elapsedMs);
    const int row = run_.stepIndex;
    if (row != model_->Highlighted()) {
        model_->Highlight(row);
        if (row >= 0 && row < model_->rowCount())
            StepTable->scrollTo(model_->index(row, 0));
    }
    EnableButtons();
    if (run_.Active())
        refresh_.start();
    else if (wasActive_)
        QApplication::alert(this); // the run has ended: the window asks for attention
    wasActive_ = run_.Active();
    Draw(!run_.Active()); // while running, the refresh timer draws the plot
    if (!StatusLabel->text().isEmpty() && StatusLabel->accessibleName() != StatusLabel->text()) {
        StatusLabel->setAccessibleName(StatusLabel->text());
        Announce(this, StatusLabel->text()); // a step, the end and why: wherever the focus is
    }
}

void TSequenceWindow::EnableButtons()
{
    const bool active = run_.Active();
    // A focused control about to be disabled hands the focus to Stop as a run
    // starts and to Run as it ends, not to whatever follows it (Repeat, where
    // a Space would change the count).
    const std::initializer_list<QWidget*> idle{
        AddButton,  RemoveButton, UpButton,      DownButton,      RampButton,
        LoadButton, RunButton,    RepeatSpin,    ForeverCheck,    AtEndCombo,
        NewButton,  UndoButton,   RunFromButton, ExportRunButton, LogCheck};
    const std::initializer_list<QWidget*> running{PauseButton, NextButton, StopButton};
    QPushButton* heir = active ? StopButton : RunButton;
    heir->setEnabled(true);
    const auto& leaving = active ? idle : running;
    // Also from the table as the run starts (Ctrl+R there; Run is still
    // enabled then): its keys are on Stop, not on a cell that a Space would edit.
    const bool starting = active && RunButton->isEnabled();
    const bool inTable = focusWidget() == StepTable || StepTable->isAncestorOf(focusWidget());
    if ((starting && inTable) ||
        std::find(leaving.begin(), leaving.end(), focusWidget()) != leaving.end())
        heir->setFocus(Qt::OtherFocusReason);
    for (QWidget* w : idle)
        w->setEnabled(!active);
    NextButton->setEnabled(run_.state == SeqState::Running);
    RepeatSpin->setEnabled(!active && !ForeverCheck->isChecked());
    PauseButton->setEnabled(active);
    StopButton->setEnabled(active);
    PauseButton->setText(run_.state == SeqState::Paused ? QStringLiteral("Resume")
                                                        : QStringLiteral("Pause"));
    model_->SetFixed(active); // a tick on the output too: the plan of a run is fixed
    StepTable->setEditTriggers(active ? QAbstractItemView::NoEditTriggers
                                      : QAbstractItemView::DoubleClicked |
                                            QAbstractItemView::EditKeyPressed |
                                            QAbstractItemView::AnyKeyPressed);
}

// The status line and the plot with the run as it is now.
void TSequenceWindow::Refresh(bool plot)
{
    WithRun({}, [this, plot] { Draw(plot); });
}

void TSequenceWindow::Draw(bool plot)
{
    const bool active = run_.Active();
    const std::vector<SeqStep>& plan = active ? run_.steps : Steps();
    runShown_ = runShown_ || active;
    if (active || (runShown_ && !run_.statusLine.empty())) {
        std::string line = run_.statusLine;
        if (run_.measured) // counted from the supply's answers only
            line += active ? ", " + run_.chargeText
                           : std::string(line.empty() || line.back() == '.' ? "" : ".") +
                                 " Counted: " + run_.chargeText + ".";
        StatusLabel->setText(QString::fromStdString(line));
    }
    if (!active)
        refresh_.stop();
    if (!plot || !isVisible())
        return; // the plot is drawn when someone looks
    ShowPlan(); // the end moves with pauses and cut-offs
    SeqPlotData data;
    data.steps = &plan;
    data.passes = ForeverCheck->isChecked() ? 0 : RepeatSpin->value();
    data.run = runShown_ ? &trace_ : nullptr;
    if (active) {
        data.nowMs = run_.elapsedMs;
        data.leftMs = run_.leftMs;
    }
    Plot->Show(data);
}

void TSequenceWindow::Warn(const QString& text)
{
    ShowMessageBox(this, QCoreApplication::applicationName(), text, QMessageBox::Warning);
}
