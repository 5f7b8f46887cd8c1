// The step table's model: what every change does to the plan, its Undo and
// its unsaved mark, checked by Qt's model tester and by a copy of the table
// kept only from the model's signals (as a view keeps its rows); then typing
// into the Sequence window's table through its cell editor.
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/sequencewindow.h"
#include "ui/steptablemodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {
SeqStep Step(int cv, int ma, bool on, int ds, int until = -1) { return {cv, ma, on, ds, until}; }

const std::vector<SeqStep> Plan = {Step(500, 100, true, 100), Step(600, 200, false, 25, 40),
                                   Step(700, 300, true, 10)};

// The cells' texts as a view holds them: fetched when the model says rows
// came, went or changed, never otherwise.
class Mirror {
public:
    explicit Mirror(const QAbstractItemModel& model) : model_(model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 rows_.insert(rows_.begin() + row, Fetch(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 rows_[std::size_t(row)] = Fetch(row);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { FetchAll(); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { FetchAll(); });
        FetchAll();
    }
    // Whether the copy is the model as it stands now.
    bool Current() const
    {
        if (int(rows_.size()) != model_.rowCount())
            return false;
        for (int row = 0; row < model_.rowCount(); ++row)
            if (rows_[std::size_t(row)] != Fetch(row))
                return false;
        return true;
    }

private:
    QStringList Fetch(int row) const
    {
        QStringList cells;
        for (int c = 0; c < model_.columnCount(); ++c) {
            const QModelIndex cell = model_.index(row, c);
            cells << cell.data().toString() << cell.data(Qt::CheckStateRole).toString()
                  << (cell.data(Qt::BackgroundRole).isValid() ? "painted" : "");
        }
        return cells;
    }
    void FetchAll()
    {
        rows_.clear();
        for (int row = 0; row < model_.rowCount(); ++row)
            rows_.push_back(Fetch(row));
    }
    const QAbstractItemModel& model_;
    std::vector<QStringList> rows_;
};

struct StepModel : testing::Test {
    TStepTableModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Mirror mirror{model};
    StepModel() { model.SetSteps(Plan); }
    QModelIndex Cell(int row, SeqColumn column) { return model.index(row, int(column)); }
};
} // namespace

// Each kind of change, then Undo: the plan is back as it was, to the field,
// and the table shows it.
TEST_F(StepModel, UndoAfterEachKindOfChangeRestoresThePlan)
{
    struct Case {
        const char* name;
        std::function<void(StepModel&)> change;
        std::vector<SeqStep> after;
    };
    const Case cases[] = {
        {"voltage typed",
         [](StepModel& m) { m.model.setData(m.Cell(1, SeqColumn::Voltage), "12.5"); },
         {Plan[0], Step(1250, 200, false, 25, 40), Plan[2]}},
        {"cut-off cleared",
         [](StepModel& m) { m.model.setData(m.Cell(1, SeqColumn::Until), QString()); },
         {Plan[0], Step(600, 200, false, 25), Plan[2]}},
        {"output ticked",
         [](StepModel& m) {
             m.model.setData(m.Cell(1, SeqColumn::Output), Qt::Checked, Qt::CheckStateRole);
         },
         {Plan[0], Step(600, 200, true, 25, 40), Plan[2]}},
        {"step added",
         [](StepModel& m) { m.model.Insert(1, Plan[2]); },
         {Plan[0], Plan[2], Plan[1], Plan[2]}},
        {"ramp appended",
         [](StepModel& m) {
             m.model.Append({Plan[1], Plan[0]});
         },
         {Plan[0], Plan[1], Plan[2], Plan[1], Plan[0]}},
        {"step removed", [](StepModel& m) { m.model.Remove(0); }, {Plan[1], Plan[2]}},
        {"moved", [](StepModel& m) { m.model.Swap(1); }, {Plan[0], Plan[2], Plan[1]}},
        {"loaded", [](StepModel& m) { m.model.Load({Plan[2]}); }, {Plan[2]}},
        {"new", [](StepModel& m) { m.model.Load({}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.SetSteps(Plan);
        ASSERT_TRUE(mirror.Current());
        c.change(*this);
        EXPECT_EQ(model.Steps(), c.after);
        EXPECT_TRUE(mirror.Current()) << "the table missed the change";
        ASSERT_TRUE(model.CanUndo());
        EXPECT_TRUE(model.Undo());
        EXPECT_EQ(model.Steps(), Plan);
        EXPECT_TRUE(mirror.Current()) << "the table missed the undo";
        EXPECT_FALSE(model.CanUndo()) << "one change, one step back";
    }
}

// Undo goes back change by change, the last one first, as far as its history holds.
TEST_F(StepModel, UndoGoesBackThroughTheHistoryAsFarAsItHolds)
{
    std::vector<std::vector<SeqStep>> plans{model.Steps()};
    model.Remove(2);
    plans.push_back(model.Steps());
    model.setData(Cell(0, SeqColumn::Duration), "3");
    plans.push_back(model.Steps());
    model.Insert(0, Plan[2]);
    for (auto plan = plans.rbegin(); plan != plans.rend(); ++plan) {
        ASSERT_TRUE(model.Undo());
        EXPECT_EQ(model.Steps(), *plan);
        EXPECT_TRUE(mirror.Current());
    }
    EXPECT_FALSE(model.Undo());

    for (std::size_t k = 0; k <= TStepTableModel::MaxUndo; ++k)
        model.setData(Cell(0, SeqColumn::Duration), QString::number(k + 1));
    for (std::size_t k = 0; k < TStepTableModel::MaxUndo; ++k)
        ASSERT_TRUE(model.Undo()) << k;
    EXPECT_FALSE(model.Undo());
    EXPECT_EQ(model.Steps()[0].deciseconds, 10) << "the oldest change is the one let go";
}

TEST_F(StepModel, TheUnsavedMarkFollowsEditsSavesLoadsAndUndo)
{
    struct Case {
        const char* name;
        std::function<void(TStepTableModel&)> steps;
        bool modified;
    };
    const auto edit = [](TStepTableModel& m) { m.setData(m.index(0, 0), "9"); };
    const Case cases[] = {
        {"a plan set", [](TStepTableModel&) {}, false},
        {"edited", edit, true},
        {"edited, saved",
         [&](TStepTableModel& m) {
             edit(m);
             m.MarkSaved();
         },
         false},
        {"the same value written otherwise",
         [](TStepTableModel& m) { m.setData(m.index(0, 0), "5"); }, false},
        {"a refused value", [](TStepTableModel& m) { m.setData(m.index(0, 0), "31"); }, false},
        {"removed", [](TStepTableModel& m) { m.Remove(0); }, true},
        {"loaded",
         [&](TStepTableModel& m) {
             edit(m);
             m.Load(Plan);
         },
         false},
        {"loaded, edited",
         [&](TStepTableModel& m) {
             m.Load(Plan);
             edit(m);
         },
         true},
        {"new",
         [&](TStepTableModel& m) {
             edit(m);
             m.Load({});
         },
         false},
        {"new, undone",
         [](TStepTableModel& m) {
             m.Load({});
             m.Undo();
         },
         true},
        // Back at the plan saved, and still unsaved: Undo never clears the mark.
        {"saved, edited, undone",
         [&](TStepTableModel& m) {
             m.MarkSaved();
             edit(m);
             m.Undo();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStepTableModel fresh;
        EXPECT_FALSE(fresh.Modified());
        fresh.SetSteps(Plan);
        c.steps(fresh);
        EXPECT_EQ(fresh.Modified(), c.modified);
    }
}

// A value out of range is refused with the column, the step and the range;
// the plan, the history, the mark and the cell stay as they were.
TEST_F(StepModel, ARefusedEditChangesNothing)
{
    QSignalSpy refused(&model, &TStepTableModel::Refused);
    QSignalSpy edited(&model, &TStepTableModel::Edited);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex volts = Cell(1, SeqColumn::Voltage);
    EXPECT_FALSE(model.setData(volts, "31"));
    EXPECT_FALSE(model.setData(Cell(1, SeqColumn::Current), "1,5"));
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0][0].value<QModelIndex>(), volts);
    EXPECT_EQ(refused[0][1].toString(),
              "Step 2, Voltage (V): \"31\" is out of range: 0.00 to 30.99");
    EXPECT_TRUE(refused[1][1].toString().startsWith("Step 2, Current (A): "));
    EXPECT_EQ(model.Steps(), Plan);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.Modified());
    EXPECT_EQ(volts.data().toString(), "6.00");
    EXPECT_EQ(edited.size(), 0);
    EXPECT_EQ(changed.size(), 0);

    // The output is ticked, not typed; a run's plan takes no edit at all.
    EXPECT_FALSE(model.setData(Cell(0, SeqColumn::Output), "off"));
    model.SetFixed(true);
    EXPECT_FALSE(model.setData(volts, "7"));
    EXPECT_FALSE(model.setData(Cell(1, SeqColumn::Output), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(refused.size(), 2) << "a run's plan is kept silently";
    EXPECT_EQ(model.Steps(), Plan);
    EXPECT_FALSE(model.CanUndo());
    model.SetFixed(false);
    EXPECT_TRUE(model.setData(volts, "7"));
    EXPECT_EQ(model.Steps()[1].centivolts, 700);
}

// The cells as the table shows them, and the running step's row.
TEST_F(StepModel, CellsAndTheRunningRow)
{
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Duration (s)");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
              "Duration in seconds");
    EXPECT_EQ(model.headerData(1, Qt::Vertical).toInt(), 2);
    const QModelIndex on = Cell(0, SeqColumn::Output), until = Cell(1, SeqColumn::Until);
    EXPECT_EQ(on.data().toString(), "on");
    EXPECT_EQ(on.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(on.flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(on.flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(until.data().toString(), "0.040");
    EXPECT_EQ(Cell(0, SeqColumn::Until).data().toString(), "");
    EXPECT_FALSE(until.data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(until.flags() & Qt::ItemIsEditable);
    EXPECT_EQ(until.data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);

    const auto painted = [&] { // the rows painted, each cell of them
        std::vector<int> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            int cells = 0;
            for (int c = 0; c < SeqColumns; ++c)
                cells += model.index(row, c).data(Qt::BackgroundRole).isValid();
            if (cells > 0)
                rows.push_back(cells == SeqColumns ? row : -100 - row);
        }
        return rows;
    };
    EXPECT_EQ(painted(), std::vector<int>{});
    model.Highlight(1);
    EXPECT_EQ(painted(), std::vector<int>{1});
    EXPECT_TRUE(mirror.Current());
    model.Highlight(2);
    EXPECT_EQ(painted(), std::vector<int>{2});
    EXPECT_TRUE(mirror.Current()) << "the row left behind is repainted";
    model.Highlight(-1);
    EXPECT_EQ(painted(), std::vector<int>{});
    EXPECT_TRUE(mirror.Current());
}

// Typed into the window's table through its cell editor: a bad value is
// refused in place and said, the cell keeps the step's value; a good one is
// taken and Undo takes it back.
TEST(StepTableKeys, TypingIntoACellGoesThroughTheModel)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.SequenceClick();
    TSequenceWindow* window = form.SequenceWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->SetSteps(Plan);
    QTableView* table = window->StepTable;
    const QModelIndex volts = window->Model()->index(1, 0);
    const auto type = [&](const QString& text) {
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentIndex(volts);
        QTest::keyClicks(table, text.left(1)); // opens the editor with it
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, table);
        QTest::keyClicks(editor, text.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        Pump(500, [&] { return QApplication::focusWidget() == table; });
    };
    type(QStringLiteral("31"));
    EXPECT_EQ(window->Steps(), Plan);
    EXPECT_EQ(volts.data().toString(), "6.00");
    EXPECT_EQ(window->RefusalLabel->text(),
              "Step 2, Voltage (V): \"31\" is out of range: 0.00 to 30.99");
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_FALSE(window->Model()->Modified());

    type(QStringLiteral("12.5"));
    EXPECT_EQ(window->Steps()[1].centivolts, 1250);
    EXPECT_EQ(volts.data().toString(), "12.50");
    EXPECT_TRUE(window->RefusalLabel->text().isEmpty());
    EXPECT_TRUE(window->Model()->Modified());
    window->UndoClick();
    EXPECT_EQ(window->Steps(), Plan);
    EXPECT_EQ(volts.data().toString(), "6.00");
}

// The window's file work marks the plan as the model keeps it: a load and a
// save leave nothing unsaved (New clears without asking), an edit or an undo
// does (New asks first).
TEST(StepTableFiles, LoadSaveAndEditsMarkThePlan)
{
    TempDir dir;
    TForm1 form(dir.Path());
    BoxWatcher watcher; // answers New's question with Cancel
    form.SequenceClick();
    TSequenceWindow* window = form.SequenceWindow();
    TStepTableModel* model = window->Model();
    const std::string file = dir.File("plan.csv");
    WriteFile(file, WriteSequence(Plan));
    ASSERT_TRUE(window->LoadFile(QString::fromStdString(file)));
    EXPECT_EQ(window->Steps(), Plan);
    EXPECT_FALSE(model->Modified());
    model->setData(model->index(0, 3), QStringLiteral("4"));
    EXPECT_TRUE(model->Modified());
    window->NewClick();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(window->Steps().size(), Plan.size()) << "the question was cancelled";
    ASSERT_TRUE(window->SaveFile(QString::fromStdString(file)));
    EXPECT_FALSE(model->Modified());
    window->NewClick();
    EXPECT_EQ(watcher.boxes.size(), 1u) << "nothing unsaved: no question";
    EXPECT_TRUE(window->Steps().empty());
    window->UndoClick();
    EXPECT_EQ(window->Steps().size(), Plan.size());
    EXPECT_TRUE(model->Modified());
    // A save refused keeps the mark.
    EXPECT_FALSE(window->SaveFile(QString::fromStdString(dir.File("none/plan.csv"))));
    EXPECT_TRUE(model->Modified());
    EXPECT_EQ(watcher.boxes.size(), 2u);
}
