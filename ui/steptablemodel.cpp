/*
 * Holds the plan as a table, one row a step and one column a field, with an undo history and an
 * unsaved mark. Typed text enters through setData, which parses it into a number or refuses it
 * with a reason, and data formats the number back for the view. Edits call Remember before they
 * touch steps_, so the copy kept is the plan before the change. Load, Undo and SetSteps all swap
 * in a whole plan through Replace. Cell edits end in Edited, the other changes of the plan in
 * Changed.
 */
#include "ui/steptablemodel.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace {
// Indexed by the column number, so the order here must follow the values of SeqColumn, and the
// same goes for SpokenHeaders.
const char* const Headers[SeqColumns] = {"Voltage (V)",
                                         "Current (A)",
                                         "Output",
                                         "Duration (s)",
                                         "Until current below (A)",
                                         "Until voltage above (V)",
                                         "Until charge above (Ah)"};
// The headers as a screen reader says them: units spelled out.
const char* const SpokenHeaders[SeqColumns] = {"Voltage in volts",
                                               "Current limit in amperes",
                                               "Output",
                                               "Duration in seconds",
                                               "Until current below, in amperes",
                                               "Until voltage above, in volts",
                                               "Until charge above, in ampere-hours"};
const QColor Running(255, 235, 140);

// Serves both display and setData, which compares typed text with it to see whether a cell was
// changed at all.
QString Text(const SeqStep& step, SeqColumn column)
{
    if (column == SeqColumn::Output)
        return step.output ? QStringLiteral("on") : QStringLiteral("off");
    return QString::fromStdString(FormatSeqField(column, SeqFieldOf(step, column)));
}
} // namespace

TStepTableModel::TStepTableModel(QObject* parent) : QAbstractTableModel(parent) {}

bool TStepTableModel::Holds(const QModelIndex& index) const
{
    // The model test keeps out indexes of another model, such as a proxy; the row test keeps out
    // an index held since before rows were removed.
    return index.isValid() && index.model() == this && index.row() < rowCount() &&
           index.column() < SeqColumns;
}

int TStepTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(steps_.size());
}

int TStepTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : SeqColumns;
}

QVariant TStepTableModel::data(const QModelIndex& index, int role) const
{
    if (!Holds(index))
        return {};
    const SeqStep& step = steps_[std::size_t(index.row())];
    const auto column = SeqColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Text(step, column);
    case Qt::CheckStateRole:
        // An empty QVariant means no check box; any check state here would draw one in the number
        // columns too.
        return column == SeqColumn::Output ? QVariant(step.output ? Qt::Checked : Qt::Unchecked)
                                           : QVariant();
    case Qt::TextAlignmentRole:
        return column == SeqColumn::Output
                   ? QVariant()
                   : QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::BackgroundRole:
        return index.row() == highlighted_ ? QVariant(QBrush(Running)) : QVariant();
    default:
        return {};
    }
}

QVariant TStepTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= SeqColumns)
        return QAbstractTableModel::headerData(section, orientation, role); // rows: 1, 2, ...
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return QString::fromLatin1(Headers[section]);
    if (role == Qt::AccessibleTextRole)
        return QString::fromLatin1(SpokenHeaders[section]);
    return {};
}

Qt::ItemFlags TStepTableModel::flags(const QModelIndex& index) const
{
    if (!Holds(index))
        return Qt::NoItemFlags;
    // The output is ticked, not typed.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled |
           (SeqColumn(index.column()) == SeqColumn::Output ? Qt::ItemIsUserCheckable
                                                           : Qt::ItemIsEditable);
}

bool TStepTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!Holds(index) || fixed_)
        return false; // the plan of a run is fixed
    const auto column = SeqColumn(index.column());
    SeqStep& step = steps_[std::size_t(index.row())];
    if (column == SeqColumn::Output) {
        if (role != Qt::CheckStateRole)
            return false;
        const bool on = value.toInt() == Qt::Checked;
        // Ticking to the state it already has succeeds without Remember, so Undo never gets a step
        // that changes nothing.
        if (on == step.output)
            return true;
        Remember();
        step.output = on;
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole});
        emit Edited(index);
        return true;
    }
    if (role != Qt::EditRole && role != Qt::DisplayRole)
        return false;
    const QString text = value.toString();
    // Compared as text before parsing: leaving an editor without a change adds no undo step and
    // emits no Edited.
    if (text == Text(step, column))
        return true; // the cell as it stands
    int parsed = 0;
    if (const auto why = ParseSeqField(column, text.toStdString(), parsed)) {
        // The step is still untouched here. The last arg call fills %2 and %3 in one pass, so a
        // percent sign within the reason is not taken for a placeholder.
        emit Refused(index, QStringLiteral("Step %1, %2: %3")
                                .arg(index.row() + 1)
                                .arg(QString::fromLatin1(Headers[index.column()]),
                                     QString::fromStdString(*why)));
        return false;
    }
    // A value written otherwise ("5" for "5.00") is taken as it is shown.
    if (parsed != SeqFieldOf(step, column)) {
        Remember();
        SetSeqField(step, column, parsed);
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    }
    // Reached with an unchanged number too: "5" over "5.00" adds no undo step and no dataChanged,
    // yet is told as an edit.
    emit Edited(index);
    return true;
}

void TStepTableModel::Insert(int row, const SeqStep& step)
{
    // With three rows, 7 becomes 3 and the step goes to the end; -1 becomes 0, the top.
    row = std::clamp(row, 0, rowCount());
    Remember();
    beginInsertRows({}, row, row);
    steps_.insert(steps_.begin() + row, step);
    endInsertRows();
    emit Changed();
}

void TStepTableModel::Append(const std::vector<SeqStep>& steps)
{
    if (steps.empty())
        return;
    Remember();
    // Qt wants the last new row, not the one past it: two steps after three rows are 3 to 4. An
    // empty list would give 3 to 2, hence the return above.
    beginInsertRows({}, rowCount(), rowCount() + int(steps.size()) - 1);
    steps_.insert(steps_.end(), steps.begin(), steps.end());
    endInsertRows();
    emit Changed();
}

void TStepTableModel::Remove(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    Remember();
    beginRemoveRows({}, row, row);
    steps_.erase(steps_.begin() + row);
    endRemoveRows();
    emit Changed();
}

// Exchanges the row with the one below it, so the last row is turned away; moving a step up means
// passing the row above it.
void TStepTableModel::Swap(int row)
{
    if (row < 0 || row + 1 >= rowCount())
        return;
    Remember();
    // Told as two rows whose values changed, not as a move: a table's cells
    // for a screen reader stay at their places only then (Qt 6.4 passes no
    // move to them, and its cells would go on reading the moved rows).
    std::swap(steps_[std::size_t(row)], steps_[std::size_t(row + 1)]);
    RowChanged(row, row + 1);
    emit Changed();
}

void TStepTableModel::Load(std::vector<SeqStep> steps)
{
    Remember();
    Replace(std::move(steps));
    // Has to come after Remember, which sets the mark. The plan from before the load stays in the
    // history, so a load can be undone.
    modified_ = false;
    emit Changed();
}

bool TStepTableModel::Undo()
{
    if (undo_.empty())
        return false;
    std::vector<SeqStep> steps = std::move(undo_.back());
    undo_.pop_back();
    Replace(std::move(steps));
    // Set even if this is the plan last loaded, as no saved place in the history is kept. Undo
    // itself is not remembered, or a second Undo would only bring back what the first took away.
    modified_ = true;
    emit Changed();
    return true;
}

// Unlike Load, leaves the history and the unsaved mark as they were.
void TStepTableModel::SetSteps(std::vector<SeqStep> steps)
{
    Replace(std::move(steps));
    emit Changed();
}

void TStepTableModel::Highlight(int row)
{
    if (row == highlighted_)
        return;
    const int was = highlighted_;
    highlighted_ = row;
    // The old row must lose its colour as the new one gains it. Either may lie outside the table:
    // the old one after the plan shrank, the new one when -1 takes the highlight away.
    for (int r : {was, row})
        if (r >= 0 && r < rowCount())
            RowChanged(r, r, {Qt::BackgroundRole});
}

// Before every change of the plan: what Undo brings back.
void TStepTableModel::Remember()
{
    undo_.push_back(steps_);
    // Each entry is a whole plan and each call adds one, so dropping the single oldest keeps the
    // limit.
    if (undo_.size() > MaxUndo)
        undo_.erase(undo_.begin());
    modified_ = true;
}

// Another whole plan, told as the rows it adds or drops at the end and the
// rows that differ: the current cell and the selection stay where they were.
void TStepTableModel::Replace(std::vector<SeqStep> steps)
{
    // From 5 rows to 3, rows 3 to 4 are removed; from 3 to 5, rows 3 to 4 are inserted with their
    // final values. Either way only the rows common to both plans are left to compare.
    const int had = rowCount(), has = int(steps.size());
    if (has < had) {
        beginRemoveRows({}, has, had - 1);
        steps_.resize(std::size_t(has));
        endRemoveRows();
    } else if (has > had) {
        beginInsertRows({}, had, has - 1);
        steps_.insert(steps_.end(), steps.begin() + had, steps.end());
        endInsertRows();
    }
    int first = -1, last = -1;
    for (int row = 0; row < std::min(had, has); ++row)
        if (steps_[std::size_t(row)] != steps[std::size_t(row)]) {
            // One span covers all differences: if rows 1 and 3 differ, 1 to 3 is told, row 2
            // included.
            first = first < 0 ? row : first;
            last = row;
        }
    // The sizes already match, so no row appears or goes unannounced; it must precede dataChanged,
    // on which views read the new values.
    steps_ = std::move(steps);
    if (first >= 0)
        RowChanged(first, last);
}

void TStepTableModel::RowChanged(int first, int last, const QList<int>& roles)
{
    // To Qt an empty roles list means that any role may have changed.
    emit dataChanged(index(first, 0), index(last, SeqColumns - 1), roles);
}
