/*
 * An event filter, owned by the spin box it watches, swaps a key press whose text is a comma for
 * one with a point and swallows the original.
 */
#include "ui/decimalcomma.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>

namespace {
class TCommaAsPoint : public QObject {
public:
    explicit TCommaAsPoint(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->text() != QLatin1String(","))
            return false;
        QKeyEvent point(QEvent::KeyPress, Qt::Key_Period, key->modifiers(), QStringLiteral("."),
                        key->isAutoRepeat());
        // The substitute meets this filter too, but its text is no comma, so it passes on to the
        // box.
        QCoreApplication::sendEvent(watched, &point);
        return true;
    }
};
} // namespace

void TakeCommaAsPoint(QDoubleSpinBox* spin) { spin->installEventFilter(new TCommaAsPoint(spin)); }
