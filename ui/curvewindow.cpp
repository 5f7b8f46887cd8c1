/*
 * Lets the user plan a current-voltage sweep, run it, and view, export or copy the resulting
 * curves. The sweep itself is done by Tracer on the session's thread; WithTracer posts each
 * request there and brings back a snapshot, which replaces shown_ on the window's thread. The
 * controls, the plot and the table are filled from shown_ and never from Tracer directly.
 * Tracer.changed leads by the same route to Refresh, while an edit of the settings leads to
 * ShowPlan as long as no sweep runs. CurveClick at the end makes the window and connects its
 * tracer to the session's events.
 */
#include "ui/curvewindow.h"

#include "app/errorreport.h"
#include "ui/Korad.h"
#include "ui/announce.h"
#include "ui/decimalcomma.h"
#include "ui/focusstyle.h"
#include "ui/ivtablemodel.h"
#include "ui/labelled.h"
#include "ui/outergeometry.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {
// A spin box refuses a keystroke that would leave its range without a word;
// its tip says what it takes.
void ShowRange(QDoubleSpinBox* spin)
{
    // Reads the limits, decimals and suffix back from the box, so it has to run after they are set
    // and again whenever they change. A voltage box gives "0.00 to 30.99 V".
    spin->setToolTip(QStringLiteral("%1 to %2%3")
                         .arg(spin->minimum(), 0, 'f', spin->decimals())
                         .arg(spin->maximum(), 0, 'f', spin->decimals())
                         .arg(spin->suffix()));
}

// The order of the calls matters: a value is rounded to the decimals and clamped to the range in
// force when it is set, so both come before it. With Qt's default of 2 decimals a value such as
// 0.125 would lose its last digit for good.
QDoubleSpinBox* Spin(QWidget* parent, const char* name, double min, double max, int decimals,
                     double value, const QString& suffix)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setLocale(QLocale::c()); // '.' decimals, whatever the user's region
    TakeCommaAsPoint(spin);
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setSuffix(suffix);
    ShowRange(spin);
    return spin;
}

// The range goes in before the value, which would otherwise be clamped to QSpinBox's default of 0
// to 99.
QSpinBox* Whole(QWidget* parent, const char* name, int min, int max, int value)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setToolTip(QStringLiteral("%1 to %2").arg(min).arg(max));
    return spin;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QString TimeText(double seconds)
{
    // Rounded to whole seconds before the choice of form, so "60 s" cannot appear: 59.6 becomes 60
    // and reads "1 min 0 s", 125.4 reads "2 min 5 s". Adding 0.5 and cutting off rounds properly
    // for times from 0 up.
    const int s = int(seconds + 0.5);
    return s >= 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60)
                   : QStringLiteral("%1 s").arg(s);
}

// The message line's text in lines of at most width pixels, broken between
// words (or inside one too long for a line); past `most` lines the rest is
// elided in its middle, so a path of thousands of characters cannot grow the window.
QStringList WrappedLines(const QString& text, const QFont& font, int width, int most)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how many characters the line takes, so its start and length are read
        // after this call.
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.size() > most) {
        const QString rest = lines.mid(most - 1).join(QLatin1Char(' '));
        lines = lines.mid(0, most - 1);
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideMiddle, width);
    }
    return lines;
}

// A limit spin box at 0 shows "off": no limit.
std::optional<double> Limit(const QDoubleSpinBox* spin)
{
    return spin->value() > 0.0 ? std::optional<double>(spin->value()) : std::nullopt;
}
} // namespace

// The form is the parent, so the window is destroyed with it, while Qt::Window still makes it a
// window of its own rather than a part of the form.
TCurveWindow::TCurveWindow(TForm1* form)
    : QWidget(form, Qt::Window), Tracer(form->Session()), form_(form)
{
    setObjectName(QStringLiteral("CurveWindow"));
    setWindowTitle(QStringLiteral("I-V curve"));
    CreateControls();
    resize(660, 880);
    // The empty first step asks for nothing but a fresh snapshot; Refresh then runs on the
    // window's thread, where the widgets may be touched. CreateControls has to come before this,
    // since Refresh uses nearly every control.
    Tracer.changed = [this] { WithTracer({}, [this] { Refresh(); }); }; // on the session's thread
    Refresh();
    FrameTheFocus(this);
    SweptCombo->setFocus(Qt::OtherFocusReason); // framed from the start, not after a Tab
}

// Escape closes the window as its close button does.
void TCurveWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape together with a modifier goes on to QWidget. close() passes through closeEvent, so
    // the question about a running sweep is asked here too.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

// Closing hides the window. While a sweep runs it asks first whether to stop
// it or let it run on (the chart's mark shows it then); the question is
// modal to this window only and waits without blocking anything.
void TCurveWindow::closeEvent(QCloseEvent* event)
{
    // This goes by the last snapshot, not by the tracer itself, which belongs to the session's
    // thread.
    if (!shown_.running) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // A second attempt to close while the question is open brings it to the front instead of
    // asking twice.
    if (StopOrRunOn) {
        StopOrRunOn->raise();
        return;
    }
    StopOrRunOn = new QMessageBox(
        QMessageBox::Question, windowTitle(),
        QStringLiteral("A sweep is running. Stop the run, or let it run on with this window "
                       "closed?"),
        QMessageBox::NoButton, this);
    // The box deletes itself once closed; the next question builds a new one.
    StopOrRunOn->setAttribute(Qt::WA_DeleteOnClose);
    StopOrRunOn->setWindowModality(Qt::WindowModal);
    QPushButton* stop =
        StopOrRunOn->addButton(QStringLiteral("Stop the run"), QMessageBox::AcceptRole);
    QPushButton* runOn =
        StopOrRunOn->addButton(QStringLiteral("Let it run on"), QMessageBox::RejectRole);
    // The answer that changes nothing at the terminals is the one Enter and Escape give.
    StopOrRunOn->setDefaultButton(runOn);
    StopOrRunOn->setEscapeButton(runOn);
    // Either answer hides the window. It must be hide() and not close(): StopClick merely posts
    // the stop, so shown_.running may still be true here, and closeEvent would refuse to close
    // again.
    connect(StopOrRunOn, &QDialog::finished, this, [this, stop] {
        if (StopOrRunOn && StopOrRunOn->clickedButton() == stop)
            StopClick();
        hide();
    });
    StopOrRunOn->open();
}

void TCurveWindow::CreateControls()
{
    auto* grid = new QGridLayout;
    // Puts the label in the given column and its field in the next, so columns 0, 2 and 4 make
    // three pairs to a row.
    auto add = [&](int row, int column, const QString& caption, QWidget* w) {
        auto* label = new QLabel(caption, this);
        LabelField(label, w);
        grid->addWidget(label, row, column);
        grid->addWidget(w, row, column + 1);
        return label;
    };
    SweptCombo = new QComboBox(this);
    SweptCombo->setObjectName(QStringLiteral("SweptCombo"));
    // The order of the items is relied on elsewhere: index 0 means voltage in SweptChanged and in
    // Settings.
    SweptCombo->addItems({QStringLiteral("Voltage"), QStringLiteral("Current limit")});
    add(0, 0, QStringLiteral("&Sweep"), SweptCombo);
    // These first ranges, decimals and suffixes are those of a voltage sweep, the combo's first
    // item. SweptChanged sets the same values again on a switch back to voltage, so a change here
    // has to be made there too.
    FromSpin = Spin(this, "FromSpin", 0, 30.99, 2, 0.0, QStringLiteral(" V"));
    ToSpin = Spin(this, "ToSpin", 0, 30.99, 2, 10.0, QStringLiteral(" V"));
    add(0, 2, QStringLiteral("&From"), FromSpin);
    add(0, 4, QStringLiteral("&To"), ToSpin);
    SpacingCombo = new QComboBox(this);
    SpacingCombo->setObjectName(QStringLiteral("SpacingCombo"));
    // Index 0 is the step and index 1 the number of points, both for Settings and for the handler
    // that enables the boxes.
    SpacingCombo->addItems({QStringLiteral("Step"), QStringLiteral("Points")});
    add(1, 0, QStringLiteral("Spac&ing"), SpacingCombo);
    StepSpin = Spin(this, "StepSpin", 0.01, 30.99, 2, 0.5, QStringLiteral(" V"));
    // At least 2 points, because ShowPlan divides by the count less one. The 21 agrees with the
    // other starting values: 0 to 10 V in steps of 0.5 V.
    CountSpin = Whole(this, "CountSpin", 2, MaxSweepPoints, 21);
    add(1, 2, QStringLiteral("St&ep"), StepSpin);
    add(1, 4, QStringLiteral("&Number of points"), CountSpin);
    HeldSpin = Spin(this, "HeldSpin", 0, 5.099, 3, 1.0, QStringLiteral(" A"));
    HeldLabel = add(2, 0, QStringLiteral("Current limit &held"), HeldSpin);
    SettleSpin = Spin(this, "SettleSpin", 0.2, 60, 1, 0.5, QStringLiteral(" s"));
    add(2, 2, QStringLiteral("Sett&le"), SettleSpin);
    ReadingsSpin = Whole(this, "ReadingsSpin", 1, 20, 3);
    add(2, 4, QStringLiteral("&Readings per point"), ReadingsSpin);
    StopAmpsSpin = Spin(this, "StopAmpsSpin", 0, 5.099, 3, 0.0, QStringLiteral(" A"));
    // Qt shows this text in place of the minimum, here 0, which Limit turns into "no limit".
    StopAmpsSpin->setSpecialValueText(QStringLiteral("off"));
    StopWattsSpin = Spin(this, "StopWattsSpin", 0, 160, 2, 0.0, QStringLiteral(" W"));
    StopWattsSpin->setSpecialValueText(QStringLiteral("off"));
    StopAmpsSpin->setToolTip(QStringLiteral(
        "off (0), or up to 5.099 A. In a voltage sweep it is also the current limit: the "
        "supply holds the smaller of it and the held current, and the sweep ends where the "
        "supply limits the current."));
    StopWattsSpin->setToolTip(QStringLiteral("off (0), or up to 160.00 W"));
    add(3, 0, QStringLiteral("Stop at &current"), StopAmpsSpin);
    add(3, 2, QStringLiteral("Stop at &power"), StopWattsSpin);
    EndCombo = new QComboBox(this);
    EndCombo->setObjectName(QStringLiteral("EndCombo"));
    EndCombo->addItems({QStringLiteral("Output off"), QStringLiteral("Keep the last point")});
    add(3, 4, QStringLiteral("At the en&d"), EndCombo);
    BothCheck = new QCheckBox(QStringLiteral("&Both directions"), this);
    BothCheck->setObjectName(QStringLiteral("BothCheck"));
    grid->addWidget(BothCheck, 4, 0, 1, 2);

    RunButton = Button(this, "RunButton", QStringLiteral("R&un"));
    StopButton = Button(this, "StopButton", QStringLiteral("St&op"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    WordLabel = new QLabel(this);
    WordLabel->setObjectName(QStringLiteral("WordLabel"));
    // The messages contain file paths and error texts; as plain text, nothing in them is taken for
    // markup.
    WordLabel->setTextFormat(Qt::PlainText);
    // However long the text, the line asks for no width: it never widens the
    // window. It has a row of its own and as many lines as its text needs.
    WordLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // eventFilter paints the label's lines itself and fits its height when the width changes.
    WordLabel->installEventFilter(this);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(RunButton);
    runRow->addWidget(StopButton);
    Progress->setMinimumWidth(240);
    runRow->addWidget(Progress, 1);

    // Plot and table model are both made from shown_.curves, the curves of the last snapshot.
    // Refresh does not hand them over again; it asks the plot to repaint and calls ShowPoints for
    // the table.
    PlotLabel = new TCurvePlot(this, shown_.curves);
    // The plot grows with the window; the smallest window fits a small screen.
    PlotLabel->setMinimumSize(PlotWidth * 2 / 3, PlotHeight / 2);
    PlotLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored); // not its picture's size
    PowerCheck = new QCheckBox(QStringLiteral("Sho&w power"), this);
    PowerCheck->setObjectName(QStringLiteral("PowerCheck"));
    LogCheck = new QCheckBox(QStringLiteral("&Log current"), this);
    LogCheck->setObjectName(QStringLiteral("LogCheck"));
    LogCheck->setToolTip(QStringLiteral(
        "A logarithmic current axis; points at or below 0 A are left out, and the axis says so"));
    CurveCombo = new QComboBox(this);
    CurveCombo->setObjectName(QStringLiteral("CurveCombo"));
    ClearButton = Button(this, "ClearButton", QStringLiteral("Cle&ar"));
    ExportButton = Button(this, "ExportButton", QStringLiteral("E&xport CSV..."));
    ExportAllButton = Button(this, "ExportAllButton", QStringLiteral("Export a&ll..."));
    ExportAllButton->setToolTip(QStringLiteral("Every curve in one CSV file"));
    SavePlotButton = Button(this, "SavePlotButton", QStringLiteral("Save plot as PN&G..."));
    CopyPlotButton = Button(this, "CopyPlotButton", QStringLiteral("Cop&y plot"));
    // Two rows, so that the window stays narrow enough for a small screen.
    auto* plotRow = new QHBoxLayout;
    auto* curveLabel = new QLabel(QStringLiteral("Cur&ve"), this);
    LabelField(curveLabel, CurveCombo);
    plotRow->addWidget(curveLabel);
    // The casts give the list one common type, which a braced list in a range-for needs. Only the
    // curve selector gets a stretch, so it takes the spare width.
    for (QWidget* w : {static_cast<QWidget*>(CurveCombo), static_cast<QWidget*>(ClearButton),
                       static_cast<QWidget*>(PowerCheck), static_cast<QWidget*>(LogCheck)})
        plotRow->addWidget(w, w == CurveCombo ? 1 : 0);
    auto* fileRow = new QHBoxLayout;
    for (QPushButton* b : {ExportButton, ExportAllButton, SavePlotButton, CopyPlotButton})
        fileRow->addWidget(b);
    fileRow->addStretch();
    // The selector takes the room there is for a curve's settings; its tip says them whole.
    CurveCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With this policy the selector asks for room for 16 characters, not for its longest item, so
    // a long legend cannot widen the window.
    CurveCombo->setMinimumContentsLength(16);

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("Table"));
    // The table is made the model's parent because setModel does not take ownership.
    points_ = new TCurveTableModel(shown_.curves, Table);
    Table->setModel(points_);
    Table->setAccessibleName(QStringLiteral("Points of the selected curve"));
    Progress->setAccessibleName(QStringLiteral("Progress"));
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->setVisible(false);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    // Of the spare height the plot gets two parts and the table one; the rows above and between
    // keep their own height.
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(runRow);
    column->addWidget(WordLabel);
    column->addWidget(PlotLabel, 2);
    column->addLayout(plotRow);
    column->addLayout(fileRow);
    column->addWidget(Table, 1);

    // Connected before PlanChanged is connected to the same combo further down. Qt calls slots in
    // the order of connection, so the last plan shown after a switch is made with the new units
    // and ranges already in place.
    connect(SweptCombo, &QComboBox::currentIndexChanged, this, [this] { SweptChanged(); });
    connect(SpacingCombo, &QComboBox::currentIndexChanged, this, [this] {
        StepSpin->setEnabled(SpacingCombo->currentIndex() == 0);
        CountSpin->setEnabled(SpacingCombo->currentIndex() == 1);
    });
    // The combo starts at "Step" without any index change, so the handler above has not run yet
    // and the starting state is set by hand.
    CountSpin->setEnabled(false);
    for (QDoubleSpinBox* spin : {FromSpin, ToSpin, StepSpin, HeldSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { PlanChanged(); });
    connect(CountSpin, &QSpinBox::valueChanged, this, [this] { PlanChanged(); });
    for (QComboBox* combo : {SweptCombo, SpacingCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { PlanChanged(); });
    connect(BothCheck, &QCheckBox::toggled, this, [this] { PlanChanged(); });
    connect(RunButton, &QPushButton::clicked, this, [this] { Guarded([this] { RunClick(); }); });
    connect(StopButton, &QPushButton::clicked, this, [this] { Guarded([this] { StopClick(); }); });
    // With no second step, the snapshot updates shown_ but redraws nothing; the controls follow
    // when Tracer.changed leads to Refresh.
    connect(ClearButton, &QPushButton::clicked, this,
            [this] { WithTracer([this] { Tracer.Clear(); }); });
    connect(ExportButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { ExportClick(); }); });
    connect(SavePlotButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { SavePlotClick(); }); });
    connect(CopyPlotButton, &QPushButton::clicked, this, [this] { CopyPlotClick(); });
    connect(PowerCheck, &QCheckBox::toggled, PlotLabel, &TCurvePlot::ShowPower);
    connect(LogCheck, &QCheckBox::toggled, PlotLabel, &TCurvePlot::LogCurrent);
    connect(ExportAllButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { ExportAllClick(); }); });
    connect(CurveCombo, &QComboBox::currentIndexChanged, this, [this] { ShowPoints(); });
}

// The swept quantity takes the voltage's or the current's range and resolution.
void TCurveWindow::SweptChanged()
{
    // Decimals go first, so that 5.099 is not rounded to 5.10 as a maximum. The numbers are kept
    // as far as they fit and are not converted: with the starting values, 0 to 10 V in steps of
    // 0.5 V becomes 0 to 5.099 A in steps of 0.5 A.
    const bool volts = SweptCombo->currentIndex() == 0;
    for (QDoubleSpinBox* spin : {FromSpin, ToSpin, StepSpin}) {
        spin->setDecimals(volts ? 2 : 3);
        spin->setMaximum(volts ? 30.99 : 5.099);
        spin->setSuffix(volts ? QStringLiteral(" V") : QStringLiteral(" A"));
    }
    // The smallest step is one unit of the last decimal, which keeps the step above zero. Back in
    // volts, a step of 0.002 A has been rounded to 0.00 by the loop above and is raised to 0.01 V
    // here.
    StepSpin->setMinimum(volts ? 0.01 : 0.001);
    // The held quantity is the one that is not swept, so its range and resolution are the other
    // way round.
    HeldSpin->setDecimals(volts ? 3 : 2);
    HeldSpin->setMaximum(volts ? 5.099 : 30.99);
    HeldSpin->setSuffix(volts ? QStringLiteral(" A") : QStringLiteral(" V"));
    HeldLabel->setText(volts ? QStringLiteral("Current limit &held")
                             : QStringLiteral("Voltage &held"));
    // The tips come last, once the step's minimum and the held box's range are final too.
    for (QDoubleSpinBox* spin : {FromSpin, ToSpin, StepSpin, HeldSpin})
        ShowRange(spin);
}

SweepSettings TCurveWindow::Settings() const
{
    // A plain copy of the controls, taken on the window's thread so that the session never has to
    // read a widget. Nothing is checked here: ShowPlan gets an objection from SweepPoints, and
    // RunClick gets one from Tracer.Start. Step and count are both filled in, with byCount telling
    // which was chosen.
    SweepSettings s;
    s.swept = SweptCombo->currentIndex() == 0 ? SweepQuantity::Voltage : SweepQuantity::Current;
    s.from = FromSpin->value();
    s.to = ToSpin->value();
    s.byCount = SpacingCombo->currentIndex() == 1;
    s.step = StepSpin->value();
    s.count = CountSpin->value();
    s.held = HeldSpin->value();
    s.settleSeconds = SettleSpin->value();
    s.readings = ReadingsSpin->value();
    s.bothDirections = BothCheck->isChecked();
    s.stopAmps = Limit(StopAmpsSpin);
    s.stopWatts = Limit(StopWattsSpin);
    s.outputOffAtEnd = EndCombo->currentIndex() == 0;
    return s;
}

// A change of the settings shows what Run would do with them.
void TCurveWindow::PlanChanged()
{
    // During a sweep the progress bar belongs to the run, and a plan would overwrite its count.
    if (shown_.running)
        return;
    // Tells Refresh to keep showing the plan instead of the last run's count, until RunClick has a
    // sweep accepted.
    planShown_ = true;
    ShowPlan();
}

// The number of points the settings make, or why they make none; the box not
// in use (the step, or the number of points) shows what the other one gives.
void TCurveWindow::ShowPlan()
{
    const SweepSettings settings = Settings();
    const PointList plan = SweepPoints(settings);
    const int points = int(plan.points.size());
    // A QProgressBar whose minimum and maximum are both 0 turns into a busy indicator; at least 1
    // prevents that when the settings make no points.
    Progress->setMaximum(std::max(1, points));
    Progress->setValue(0);
    Progress->setFormat(plan.error.isEmpty() ? QStringLiteral("%m points planned") : plan.error);
    ChangeDescription(Progress, Progress->text()); // the bar's text, for a screen reader
    if (!plan.error.isEmpty())
        return;
    // The count box is for one direction. For a sweep there and back, halving with the 1 added
    // gives that number whether or not the turning point is counted twice: 41 and 42 both give 21.
    const int oneWay = settings.bothDirections ? (points + 1) / 2 : points;
    // Without the blockers, setting the box below would signal a change and bring PlanChanged, and
    // so this method, back in.
    const QSignalBlocker quietCount(CountSpin), quietStep(StepSpin);
    // 0 to 10 V in 21 points has 20 gaps, so the step box shows 10 / 20 = 0.5. The box rounds to
    // its own decimals: 4 points over the same range give 3.333..., shown as 3.33.
    if (settings.byCount)
        StepSpin->setValue(std::abs(settings.to - settings.from) / (settings.count - 1));
    else
        CountSpin->setValue(oneWay);
}

void TCurveWindow::RunClick()
{
    // Shared by the two steps, which run one after the other, usually after RunClick has returned:
    // the first writes the tracer's answer, the second reads it. The settings are captured at the
    // click, so later edits do not reach this run.
    auto refused = std::make_shared<std::optional<QString>>();
    WithTracer([this, refused, settings = Settings()] { *refused = Tracer.Start(settings); },
               [this, refused] {
                   // The first star reaches the optional, the second its text. After a refusal
                   // planShown_ stays as it was; once a run is accepted it is cleared, so the bar
                   // keeps the run's count even after the end.
                   if (*refused)
                       ShowWord(**refused);
                   else
                       planShown_ = false;
               });
}

void TCurveWindow::StopClick()
{
    WithTracer([this] { Tracer.Stop(QStringLiteral("Stopped by you.")); });
}

// The one way from the window to the tracer. onSession runs where the session runs, then on the
// window's thread once shown_ is up to date; either may be empty. The call does not wait for them,
// so a caller must not expect shown_ to have changed when it returns, and whatever the steps
// capture has to outlive the caller.
void TCurveWindow::WithTracer(std::function<void()> onSession, std::function<void()> then)
{
    form_->Session().Post([this, onSession, then] {
        if (onSession)
            onSession();
        // The snapshot is taken in the capture, thus still on the session's thread and after
        // onSession; the window's thread receives a finished copy. Naming the window as context
        // makes Qt run the function on the window's thread.
        QMetaObject::invokeMethod(this, [this, then, shown = Tracer.Snapshot()] {
            shown_ = shown;
            if (then)
                then();
        });
    });
}

// The pointer leads into shown_.curves and is good until the next snapshot replaces them, so use
// it at once and do not keep it.
const TracedCurve* TCurveWindow::Selected() const
{
    // The index is -1 when nothing is selected. The upper bound matters as well: a snapshot can
    // bring fewer curves before Refresh has rebuilt the list.
    const int i = CurveCombo->currentIndex();
    const auto& curves = shown_.curves;
    return i >= 0 && i < int(curves.size()) ? &curves[std::size_t(i)] : nullptr;
}

QImage TCurveWindow::PlotPicture(QSize size) const { return PlotLabel->Picture(size); }

// Brings the controls into line with shown_. It runs once from the constructor and then whenever
// the tracer reports a change, so it has to leave the user's selection and plan in place where it
// can.
void TCurveWindow::Refresh()
{
    const auto& curves = shown_.curves;
    const bool running = shown_.running;
    // The curve list follows the curves; a new one is selected as it starts.
    const int keep = CurveCombo->currentIndex();
    // True for any change of the count, also for fewer curves.
    const bool grew = CurveCombo->count() != int(curves.size());
    {
        // Clearing and refilling would signal index changes and call ShowPoints on a half-built
        // list; it is called once below instead.
        const QSignalBlocker quiet(CurveCombo);
        CurveCombo->clear();
        for (const TracedCurve& c : curves)
            CurveCombo->addItem(QStringLiteral("%1: %2").arg(c.number).arg(CurveLegend(c)));
        // With no curves left this gives -1, Qt's index for no selection.
        CurveCombo->setCurrentIndex(grew || keep < 0 ? int(curves.size()) - 1 : keep);
    }
    CurveCombo->setToolTip(CurveCombo->currentText());
    PlotLabel->update();
    ShowPoints();
    // A running sweep comes first; after it the bar keeps the run's result until a setting is
    // changed.
    if (running || !planShown_) {
        Progress->setMaximum(std::max(1, shown_.pointsInAll));
        Progress->setValue(shown_.pointsDone);
        // QString::arg replaces the numbered %1 alone, so %v and %m are left for the progress bar
        // to fill in.
        Progress->setFormat(
            running ? QStringLiteral("%v / %m points, %1 left").arg(TimeText(shown_.secondsLeft))
                    : QStringLiteral("%v / %m points"));
        ChangeDescription(Progress, Progress->text());
    } else {
        ShowPlan();
    }
    // Before a ninth curve pushes the oldest out, the window says which goes.
    const std::optional<QString> toGo = running ? std::nullopt : CurveToGo(curves);
    ShowWord(toGo ? shown_.lastWord + QLatin1Char(' ') + *toGo : shown_.lastWord);
    RunButton->setEnabled(!running);
    StopButton->setEnabled(running);
    ExportButton->setEnabled(Selected() != nullptr);
    ExportAllButton->setEnabled(!curves.empty());
}

void TCurveWindow::ShowPoints()
{
    // Number 0 is passed when no curve is selected.
    const TracedCurve* curve = Selected();
    ShowCurveIn(*Table, *points_, curve ? curve->number : 0);
}

bool TCurveWindow::ExportTo(const QString& path)
{
    // Without a selected curve this returns false and leaves the message line as it is.
    const TracedCurve* curve = Selected();
    return curve && SaveCsv(path, CurveCsv(*curve), QStringLiteral("curve"));
}

// One save of a CSV with its word in the message line: false after saying why.
bool TCurveWindow::SaveCsv(const QString& path, const std::string& csv, const QString& what)
{
    // SaveWhole returns the reason for a failure and nothing on success. The texts go into one arg
    // call on purpose: chained calls would also replace a "%2" or "%3" that happens to stand in
    // the path.
    if (const std::optional<QString> why = SaveWhole(path, csv)) {
        ShowWord(QStringLiteral("The %1 could not be saved to \"%2\": %3.").arg(what, path, *why));
        return false;
    }
    ShowWord(QStringLiteral("Saved to \"%1\".").arg(path));
    return true;
}

void TCurveWindow::ExportClick()
{
    if (!Selected())
        return;
    // The quoted parts of the format are literal text and the rest is the time to the second, so
    // successive exports get different names. An empty path means there is nothing to save to. The
    // curve is looked up again in ExportTo, because a snapshot may replace the curves while the
    // dialog is open.
    const QString path = AskSavePath(
        this, QStringLiteral("Export curve"),
        QDateTime::currentDateTime().toString(QStringLiteral("'ka3005p-iv-'yyyyMMdd-HHmmss'.csv'")),
        QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        ExportTo(path);
}

bool TCurveWindow::ExportAllTo(const QString& path)
{
    return !shown_.curves.empty() &&
           SaveCsv(path, AllCurvesCsv(shown_.curves), QStringLiteral("curves"));
}

void TCurveWindow::ExportAllClick()
{
    if (shown_.curves.empty())
        return;
    const QString path = AskSavePath(this, QStringLiteral("Export all curves"),
                                     QDateTime::currentDateTime().toString(
                                         QStringLiteral("'ka3005p-iv-all-'yyyyMMdd-HHmmss'.csv'")),
                                     QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        ExportAllTo(path);
}

bool TCurveWindow::SavePlotTo(const QString& path, const QImage& picture)
{
    if (const std::optional<QString> why = SaveWhole(path, PngBytes(picture))) {
        ShowWord(QStringLiteral("The plot could not be saved to \"%1\": %2.").arg(path, *why));
        return false;
    }
    ShowWord(QStringLiteral("Saved to \"%1\".").arg(path));
    return true;
}

void TCurveWindow::SavePlotClick()
{
    // Drawn before the path is asked for, so the file shows the plot as it was at the click, even
    // if a sweep adds points meanwhile.
    const QImage picture = PlotPicture();
    const QString path = AskSavePath(
        this, QStringLiteral("Save plot"),
        QDateTime::currentDateTime().toString(QStringLiteral("'ka3005p-iv-'yyyyMMdd-HHmmss'.png'")),
        QStringLiteral("PNG images (*.png)"));
    if (!path.isEmpty())
        SavePlotTo(path, picture);
}

// The message line shows its text whole, wrapped, in up to WordLines lines;
// the tooltip (and a screen reader) has all of it.
void TCurveWindow::ShowWord(const QString& text)
{
    // Refresh passes the current word with each snapshot; comparing it with the text already shown
    // keeps it from being announced again for every point.
    if (!text.isEmpty() && text != WordLabel->text())
        Announce(this, text); // a sweep's start, its end and why: wherever the focus is
    WordLabel->setText(text);
    WordLabel->setToolTip(text);
    ChangeDescription(WordLabel, text); // a tooltip alone changes it without telling anyone
    FitWord();
}

QStringList TCurveWindow::WordShown() const
{
    // Both FitWord and the painting use this, so the height reserved and the lines drawn agree.
    return WrappedLines(WordLabel->text(), WordLabel->font(), WordLabel->contentsRect().width(),
                        WordLines);
}

void TCurveWindow::FitWord()
{
    // An empty message still takes one line, so the layout does not jump when a text appears.
    // Three lines at a spacing of 16 pixels with margins of 2 above and below make 52.
    const int lines = std::max<int>(1, int(WordShown().size()));
    const QMargins margins = WordLabel->contentsMargins();
    WordLabel->setFixedHeight(lines * WordLabel->fontMetrics().lineSpacing() + margins.top() +
                              margins.bottom());
}

bool TCurveWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != WordLabel)
        return QWidget::eventFilter(watched, event);
    // FitWord's own change of height arrives here as a resize too. It settles at once, since the
    // same width gives the same lines and the same height.
    if (event->type() == QEvent::Resize) // the width changed: so may the lines
        FitWord();
    if (event->type() != QEvent::Paint)
        return QWidget::eventFilter(watched, event);
    QPainter painter(WordLabel);
    QRect room = WordLabel->contentsRect();
    // One line high, then moved down by its own height for each further line.
    room.setHeight(WordLabel->fontMetrics().lineSpacing());
    for (const QString& line : WordShown()) {
        WordLabel->style()->drawItemText(&painter, room, int(WordLabel->alignment()),
                                         WordLabel->palette(), WordLabel->isEnabled(), line,
                                         WordLabel->foregroundRole());
        room.translate(0, room.height());
    }
    // Stops the event here, so QLabel does not draw its unwrapped text over these lines.
    return true;
}

void TCurveWindow::CopyPlotClick() { QApplication::clipboard()->setImage(PlotPicture()); }

// The curve window's place on the panel: made at its first opening, then only
// shown again; it rides on the hook from then on.
void TForm1::CurveClick()
{
    if (!curveWindow_) {
        curveWindow_ = new TCurveWindow(this);
        // The posted function captures this local pointer, so the session's thread never reads the
        // form's curveWindow_. The hook is added there, once, with the window's creation; adding
        // it at each click would hand the tracer every event several times.
        TCurveWindow* window = curveWindow_;
        session_.Post([this, window] {
            session_.AddAddOn([window](const PanelEvent& event) { window->Tracer.Take(event); });
        });
    }
    curveWindow_->show();
    KeepOnScreen(curveWindow_);
    // The window may already be open behind others; show() alone would leave it there.
    curveWindow_->raise();
    curveWindow_->activateWindow();
}
