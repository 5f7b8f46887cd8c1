// The Sequence window's step table over the plan: a row a step, the cells as
// the table shows and edits them, the history that Undo goes back through and
// the mark of changes not saved yet. Every change of the plan goes through
// here, so the table, the history and the mark always agree.
#pragma once

#include "control/sequence.h"

#include <QAbstractTableModel>
#include <vector>

class TStepTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TStepTableModel(QObject* parent = nullptr);

    const std::vector<SeqStep>& Steps() const { return steps_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A value typed into a cell, or the output ticked: taken when it is
    // allowed (Edited), else Refused with the allowed range and nothing changed.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The changes a user makes, each one remembered for Undo and unsaved.
    void Insert(int row, const SeqStep& step);
    void Append(const std::vector<SeqStep>& steps);
    void Remove(int row);
    void Swap(int row); // with the row below
    // A plan read from a file, or New's empty one: remembered, nothing unsaved.
    void Load(std::vector<SeqStep> steps);
    // The plan before the last change; false when there is none. The plan
    // undone counts as unsaved, whatever was saved.
    bool Undo();
    // Another plan outright, neither remembered nor marked.
    void SetSteps(std::vector<SeqStep> steps);

    bool CanUndo() const { return !undo_.empty(); }
    bool Modified() const { return modified_; } // changed since the last load or save
    void MarkSaved() { modified_ = false; }

    // While a run holds the plan its cells take no edits (and say nothing).
    void SetFixed(bool fixed) { fixed_ = fixed; }
    // The running step's row, painted as such (-1: none).
    void Highlight(int row);
    int Highlighted() const { return highlighted_; }

    static constexpr std::size_t MaxUndo = 100;

signals:
    void Edited(const QModelIndex& cell);                       // a cell's value taken
    void Changed();                                             // rows or the whole plan
    void Refused(const QModelIndex& cell, const QString& text); // "Step 2, Voltage (V): ..."

private:
    bool Holds(const QModelIndex& index) const; // a cell of this table
    void Remember();
    void Replace(std::vector<SeqStep> steps);
    void RowChanged(int first, int last, const QList<int>& roles = {});

    std::vector<SeqStep> steps_;
    std::vector<std::vector<SeqStep>> undo_; // the plans before each change, the last last
    bool modified_ = false;
    bool fixed_ = false;
    int highlighted_ = -1;
};
