// The I-V window's table under a real view: a growing curve's rows are
// appended after the last, keeping the view's selection and place; another
// curve (a new sweep, the shown one pushed out or cleared) replaces them
// whole; the cells are the CSV's, the way back reading "down".
#include "ui/ivtablemodel.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace {
// The i-th point of a voltage sweep: every cell differs from its neighbours'.
PointReadings Point(int i, bool returning = false)
{
    PointReadings p{{100 * i, 500, returning}};
    p.AddVolts(i * 1.001);
    p.AddAmps(i * 0.0101);
    p.AddAmps(i * 0.0103);
    return p;
}

// A curve of that number, `out` points up and `back` of them down again.
TracedCurve Sweep(int number, int out, int back = 0)
{
    TracedCurve curve;
    curve.number = number;
    for (int i = 0; i < out; ++i)
        curve.points.push_back(Point(i));
    for (int i = out - 2; i >= out - 1 - back; --i)
        curve.points.push_back(Point(i, true));
    return curve;
}

QStringList Row(const QAbstractItemModel& model, int row)
{
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.index(row, c).data().toString();
    return cells;
}

QStringList Cells(const PointReadings& point)
{
    const std::vector<QString> cells = CurveRow(point);
    return QStringList(cells.begin(), cells.end());
}

// The model over curves, shown in a view of room for about ten rows.
struct Shown {
    std::vector<TracedCurve> curves;
    TCurveTableModel model{curves};
    QTableView view;
    explicit Shown(std::vector<TracedCurve> start) : curves(std::move(start))
    {
        view.setModel(&model);
        view.resize(400, 260);
        view.show();
    }
    int Top() const { return view.verticalScrollBar()->value(); }
};
} // namespace

TEST(CurveTable, HeadersAsShownAndAsSpoken)
{
    const std::vector<TracedCurve> none;
    TCurveTableModel model(none);
    const char* const headers[][2] = {
        {"Set V", "Set voltage in volts"},
        {"Set A", "Set current in amperes"},
        {"V", "Voltage in volts"},
        {"A", "Current in amperes"},
        {"W", "Power in watts"},
        {"Readings", "Readings"},
        {"A min", "Smallest current in amperes"},
        {"A max", "Largest current in amperes"},
        {"Direction", "Direction, up or down"},
    };
    ASSERT_EQ(model.columnCount(), int(std::size(headers)));
    EXPECT_EQ(model.rowCount(), 0);
    for (int c = 0; c < model.columnCount(); ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c][0]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
                  headers[c][1]);
    }
}

// Each row is the point's CSV cells; the way back of a both-ways sweep reads
// "down" in the last column. Cells can be selected, not edited.
TEST(CurveTable, RowsAreTheCsvCellsAndTheWayBackReadsDown)
{
    Shown t({Sweep(4, 3, 2)}); // 0 1 2, then 1 0 back
    ShowCurveIn(t.view, t.model, 4);
    const std::vector<PointReadings>& points = t.curves[0].points;
    ASSERT_EQ(t.model.rowCount(), 5);
    QStringList directions;
    for (int r = 0; r < t.model.rowCount(); ++r) {
        EXPECT_EQ(Row(t.model, r), Cells(points[std::size_t(r)])) << r;
        directions << Row(t.model, r).last();
    }
    EXPECT_EQ(directions, (QStringList{"up", "up", "up", "down", "down"}));
    EXPECT_EQ(Row(t.model, 3).first(), "1.00"); // the way back starts below the turn
    EXPECT_EQ(t.model.flags(t.model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

// Points arriving append rows in order: the view keeps the cell the user
// selected and the place scrolled to; at the last row it follows the new ones.
TEST(CurveTable, PointsAppendRowsKeepingSelectionAndPlace)
{
    Shown t({Sweep(1, 40)});
    ShowCurveIn(t.view, t.model, 1);
    ASSERT_GT(t.view.verticalScrollBar()->maximum(), 0) << "room for fewer rows than shown";
    EXPECT_EQ(t.Top(), t.view.verticalScrollBar()->maximum()); // a new curve shows its end
    t.view.scrollToTop();
    const QModelIndex picked = t.model.index(2, 3);
    t.view.setCurrentIndex(picked);
    QSignalSpy resets(&t.model, &QAbstractItemModel::modelReset);
    QSignalSpy appended(&t.model, &QAbstractItemModel::rowsInserted);
    for (int i = 40; i < 45; ++i) {
        t.curves[0].points.push_back(Point(i));
        ShowCurveIn(t.view, t.model, 1);
        ASSERT_EQ(appended.count(), i - 39);
        EXPECT_EQ(appended.last().at(1).toInt(), i);
        EXPECT_EQ(appended.last().at(2).toInt(), i);
        EXPECT_EQ(Row(t.model, i), Cells(t.curves[0].points.back()));
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(t.model.rowCount(), 45);
    EXPECT_EQ(t.view.currentIndex(), picked);
    EXPECT_EQ(t.view.selectionModel()->selectedIndexes(), QModelIndexList{picked});
    EXPECT_EQ(t.Top(), 0);

    // Nothing new: nothing told, nothing moved.
    ShowCurveIn(t.view, t.model, 1);
    EXPECT_EQ(appended.count(), 5);
    EXPECT_EQ(t.Top(), 0);

    // Scrolled to the end, the view follows the rows that come.
    t.view.scrollToBottom();
    const int end = t.Top();
    t.curves[0].points.push_back(Point(45));
    ShowCurveIn(t.view, t.model, 1);
    EXPECT_GT(t.Top(), end);
    EXPECT_EQ(t.Top(), t.view.verticalScrollBar()->maximum());
    EXPECT_EQ(t.view.currentIndex(), picked);
}

// Curve 2 of two is shown, with a cell selected. What each change does to the
// rows: replaced whole (the selection goes with them) only when the shown
// curve is another, or gone.
TEST(CurveTable, AnotherCurveReplacesTheRowsWhole)
{
    using Change = std::function<void(std::vector<TracedCurve>&)>;
    struct Case {
        const char* what;
        Change change;
        int show; // the number shown afterwards
        bool reset;
        int rows;
    };
    const Case cases[] = {
        {"a new sweep", [](auto& c) { c.push_back(Sweep(3, 0)); }, 3, true, 0},
        {"another curve with more points", [](auto& c) { c.push_back(Sweep(3, 9)); }, 3, true, 9},
        {"another curve at the same place", [](auto& c) { c[1] = Sweep(5, 6); }, 5, true, 6},
        {"the oldest pushed out", [](auto& c) { c.erase(c.begin()); }, 2, false, 4},
        {"the shown one pushed out", [](auto& c) { c.erase(c.begin() + 1); }, 2, true, 0},
        {"cleared", [](auto& c) { c.clear(); }, 2, true, 0},
        {"none selected", [](auto&) {}, 0, true, 0},
        {"nothing new", [](auto&) {}, 2, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shown t({Sweep(1, 2), Sweep(2, 4)});
        ShowCurveIn(t.view, t.model, 2);
        const QModelIndex picked = t.model.index(1, 0);
        t.view.setCurrentIndex(picked);
        QSignalSpy resets(&t.model, &QAbstractItemModel::modelReset);
        QSignalSpy appended(&t.model, &QAbstractItemModel::rowsInserted);
        c.change(t.curves);
        ShowCurveIn(t.view, t.model, c.show);
        EXPECT_EQ(resets.count(), c.reset ? 1 : 0);
        EXPECT_EQ(appended.count(), 0);
        ASSERT_EQ(t.model.rowCount(), c.rows);
        for (int r = 0; r < c.rows; ++r) // the cells are the shown curve's
            EXPECT_EQ(Row(t.model, r), Cells(t.curves.back().points[std::size_t(r)])) << r;
        EXPECT_EQ(t.view.selectionModel()->hasSelection(), !c.reset);
    }
}
