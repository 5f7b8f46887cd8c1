/*
 * The stock delegate does the work here: one override names the editor it builds, the other
 * swallows a plain Space before the view can open an editor.
 */
#include "ui/celleditor.h"

#include <QAbstractItemModel>
#include <QKeyEvent>

QWidget* TStepCells::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An invalid index gets no editor, so there is nothing to name.
    if (!editor)
        return editor;
    const QAbstractItemModel* model = index.model();
    // The column as a screen reader reads its header (units written out).
    QString column = model->headerData(index.column(), Qt::Horizontal, Qt::AccessibleTextRole).toString();
    if (column.isEmpty())
        column = model->headerData(index.column(), Qt::Horizontal).toString();
    // Rows count from 0, steps from 1: row 1 is named step 2.
    editor->setAccessibleName(QStringLiteral("%1, step %2").arg(column).arg(index.row() + 1));
    return editor;
}

bool TStepCells::editorEvent(QEvent* event, QAbstractItemModel* model,
                             const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // A cell that is not editable keeps its Space, with which the base class toggles a check box.
    if (event && event->type() == QEvent::KeyPress && (index.flags() & Qt::ItemIsEditable)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier)
            return true; // taken, and nothing done
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
