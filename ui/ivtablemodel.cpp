/*
 * Presents one curve, out of a list it holds by reference, as table rows. Show tells the views
 * what changed: another curve or fewer rows reset the model, more rows of the same curve are
 * inserted at the end. rowCount answers with the count last announced, not the curve's present
 * one, so newer points stay out of the table until Show runs again.
 */
#include "ui/ivtablemodel.h"

#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <iterator>

namespace {
struct Column {
    const char* shown;
    const char* spoken; // as a screen reader says the header: units spelled out
};
// In the order of CurveRow's cells, because data uses the column number as the index into them.
constexpr Column Columns[] = {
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
constexpr int ColumnCount = int(std::size(Columns));
} // namespace

TCurveTableModel::TCurveTableModel(const std::vector<TracedCurve>& curves, QObject* parent)
    : QAbstractTableModel(parent), curves_(curves)
{
}

// Looked up by number on each call, since a kept pointer could dangle once the list changes.
const TracedCurve* TCurveTableModel::Find(int number) const
{
    const auto it = std::find_if(curves_.begin(), curves_.end(),
                                 [number](const TracedCurve& c) { return c.number == number; });
    return number > 0 && it != curves_.end() ? &*it : nullptr;
}

void TCurveTableModel::Show(int number)
{
    const TracedCurve* curve = Find(number);
    const int rows = curve ? int(curve->points.size()) : 0;
    if (!curve)
        number = 0;
    if (number != number_ || rows < rows_) {
        beginResetModel();
        number_ = number;
        rows_ = rows;
        endResetModel();
    } else if (rows > rows_) {
        // Both ends are inclusive: growing from 5 rows to 8 announces rows 5 to 7.
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
}

int TCurveTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TCurveTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TCurveTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const TracedCurve* curve = Find(number_);
    // The curve may have gone or shrunk since the last Show; such a cell is empty.
    if (!curve || index.row() >= int(curve->points.size()))
        return {};
    return CurveRow(curve->points[std::size_t(index.row())])[std::size_t(index.column())];
}

QVariant TCurveTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Columns[section].shown);
    if (role == Qt::AccessibleTextRole)
        return QString::fromLatin1(Columns[section].spoken);
    return {};
}

Qt::ItemFlags TCurveTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void ShowCurveIn(QTableView& view, TCurveTableModel& model, int number)
{
    const QScrollBar* bar = view.verticalScrollBar();
    // Read before Show, because appended rows can raise the maximum and the view would no longer
    // seem to be at its end.
    const bool atEnd = bar->value() == bar->maximum();
    const int before = model.Shown();
    model.Show(number);
    if ((atEnd || model.Shown() != before) && model.rowCount() > 0)
        view.scrollToBottom();
}
