// What a screen reader learns of the main window (through the desktop's
// accessibility bus): a name for every control that says what it is, the
// indicators' state in words, the chart with the latest readings, and nothing
// of the controls that are never shown.
#include "ui/Korad.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
// The window as a screen reader sees it: only the children that are shown.
class TShownChildren : public QAccessibleWidget {
public:
    explicit TShownChildren(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = Shown();
        return index >= 0 && index < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(Shown().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> Shown() const
    {
        QList<QWidget*> shown;
        for (QObject* o : widget()->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && !w->isHidden())
                shown.append(w);
        return shown;
    }
};

QAccessibleInterface* PanelAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TForm1"))
        return new TShownChildren(widget);
    if (className == QLatin1String("TShape"))
        return new QAccessibleWidget(widget, QAccessible::StaticText); // its state as description
    if (className == QLatin1String("TImage"))
        return new QAccessibleWidget(widget, QAccessible::Chart);
    return nullptr;
}
} // namespace

void InstallScreenReaderViews()
{
    static const bool installed = [] {
        QAccessible::installFactory(PanelAccessible);
        return true;
    }();
    (void)installed;
}

void TForm1::ShowToScreenReaders()
{
    VoltTrackBar->setAccessibleName(QStringLiteral("Voltage coarse"));
    MilliVoltTrackBar->setAccessibleName(QStringLiteral("Voltage fine"));
    AmpereTrackBar->setAccessibleName(QStringLiteral("Current coarse"));
    MilliAmpereTrackBar->setAccessibleName(QStringLiteral("Current fine"));
    ovpShape->setAccessibleName(QStringLiteral("Over-voltage protection"));
    ocpShape->setAccessibleName(QStringLiteral("Over-current protection"));
    outputShape->setAccessibleName(QStringLiteral("Output"));
    Image1->setAccessibleName(QStringLiteral("Chart"));
    Image1->setAccessibleDescription(QStringLiteral("No readings yet"));
    // The chart's description: the readings as the readouts show them.
    AddAddOn([this](const PanelEvent& event) {
        if (event.kind == PanelEvent::Kind::Current)
            Image1->setAccessibleDescription(
                ChartDescription(UoutLabel->text(), IOutLabel->text()));
    });
}

QString ChartDescription(const QString& volts, const QString& amps)
{
    return QStringLiteral("Latest readings: %1, %2").arg(volts, amps);
}
