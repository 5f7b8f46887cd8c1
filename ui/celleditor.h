// The step table's cells from the keyboard and for a screen reader: the
// editor is named by its column and step ("Voltage in volts, step 2"), and a
// Space never opens a number cell (typed into a fresh editor it would blank
// the value; a Space meant for a button must not change a step).
#pragma once

#include <QStyledItemDelegate>

class TStepCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
