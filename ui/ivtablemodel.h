// The I-V window's table: the points of the selected curve, a row each with
// the cells CurveRow gives (as the CSV has them). While a sweep runs its rows
// are appended as the points come, so a view keeps its selection and place;
// the rows are replaced whole only when another curve is shown: a new sweep,
// another choice in the list, or the shown curve cleared or pushed out.
#pragma once

#include "measure/ivcurve.h"

#include <QAbstractTableModel>
#include <vector>

class QTableView;

class TCurveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The curves live as long as the model (the tracer's own list).
    explicit TCurveTableModel(const std::vector<TracedCurve>& curves, QObject* parent = nullptr);

    // Shows the curve of that number as it is now (0, or a number no longer
    // in the list: none): the same curve grown gets its new rows appended.
    void Show(int number);
    int Shown() const { return number_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TracedCurve* Find(int number) const;

    const std::vector<TracedCurve>& curves_;
    int number_ = 0; // the shown curve's number; numbers are never reused
    int rows_ = 0;   // the rows the views were told of
};

// Shows that curve in the view. The view follows the newest row while it
// shows the last one (and when another curve comes); scrolled further up,
// it stays where the user looks.
void ShowCurveIn(QTableView& view, TCurveTableModel& model, int number);
