// What a screen reader learns of the panel's windows (through the desktop's
// accessibility bus): a name for every control that says what it is, the
// set-points with their units, the indicators' state in words (also on the
// buttons that switch them), the chart with the latest readings, and nothing
// of the controls that are never shown.
#include "ui/Korad.h"
#include "server/remoteserver.h"
#include "ui/announce.h"
#include "ui/labelled.h"
#include "ui/shape.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QLabel>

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

// A drop-down list named by its label, as every other field: Qt names one by
// its value on this desktop, so that the baud rate would be called "9600".
// The value stays its value; the rest is as Qt's own (the list as its first
// child, the edit field as its second, opening and closing as its action).
class TLabelledCombo : public QAccessibleWidget {
public:
    explicit TLabelledCombo(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override
    {
        const QString value = Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
        if (t == QAccessible::Value || (t == QAccessible::Name && Box()->accessibleName().isEmpty()))
            return value;
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return Box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        return Box()->isEditable() && child->object() == Box()->lineEdit() ? 1 : -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        return Box()->isEditable() ? child(1) : nullptr; // the field is the focus's home
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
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
    if (className == QLatin1String("QComboBox"))
        return new TLabelledCombo(static_cast<QComboBox*>(widget));
    if (className == QLatin1String("TImage") || className == QLatin1String("TSequencePlot") ||
        className == QLatin1String("TCurvePlot"))
        return new QAccessibleWidget(widget, QAccessible::Chart);
    // The Sequence and I-V windows are windows (frames) with their titles as names.
    if (className == QLatin1String("TSequenceWindow") || className == QLatin1String("TCurveWindow"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QLabel")) {
        const QString name = widget->objectName();
        if (name == QLatin1String("StatusLabel"))
            return new QAccessibleWidget(widget, QAccessible::StatusBar);
        if (name == QLatin1String("Announcer"))
            return new QAccessibleWidget(widget, QAccessible::Notification);
    }
    return nullptr;
}

// A change of text, value, name or description of a widget nobody can see
// (the hidden trace box written at every status read, a hidden window's
// status line) stays off the bus; everything else goes on to the desktop.
bool Unseen(const QAccessibleEvent* event)
{
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
        break;
    default:
        return false;
    }
    const QObject* object = event->object();
    return object && object->isWidgetType() && !static_cast<const QWidget*>(object)->isVisible();
}

// A table tells of its new current cell as a focus event even while the
// keyboard is elsewhere ("Add step" selects the new row): a screen reader
// would follow it into the table while the keys still go to the button.
bool FocusElsewhere(const QAccessibleEvent* event)
{
    if (event->type() != QAccessible::Focus)
        return false;
    const auto* view = qobject_cast<const QAbstractItemView*>(event->object());
    return view && !view->hasFocus() && view->window()->windowType() != Qt::Popup;
}

void PassSeenEvents(QAccessibleEvent* event)
{
    if (Unseen(event) || FocusElsewhere(event))
        return;
    // Qt's own way to the bus runs when no handler is installed.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(PassSeenEvents);
}
} // namespace

void InstallScreenReaderViews()
{
    static const bool installed = [] {
        QAccessible::installFactory(PanelAccessible);
        QAccessible::installUpdateHandler(PassSeenEvents);
        return true;
    }();
    (void)installed;
}

void ChangeDescription(QWidget* widget, const QString& description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description); // and the event for it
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
    chartReadings_ = QStringLiteral("No readings yet");
    DescribeChart();
    // The chart's description: the readings as the readouts show them, at most
    // once a second (or at each reading while it has the focus): every change
    // is an event that a screen reader has to ask about, between the polls.
    connect(
        &session_, &TSupply::Told, this,
        [this, since = QElapsedTimer()](const PanelEvent& event) mutable {
            if (event.kind != PanelEvent::Kind::Current ||
                (since.isValid() && !since.hasExpired(1000) && !Image1->hasFocus()))
                return;
            since.start();
            chartReadings_ =
                QStringLiteral("Latest readings: %1, %2").arg(UoutLabel->text(), IOutLabel->text());
            DescribeChart();
        });
    // The set-points as text with their units on the sliders that set them.
    DescribeSetPoints();
    // The switches' state on the buttons that switch them: a user on "OUTPUT on"
    // hears whether the output is on, and its change as it comes.
    struct Switch {
        TShape* shape;
        QPushButton *on, *off;
        const char* what;
    };
    for (const Switch& s : {Switch{outputShape, Button3, Button4, "Output"},
                            Switch{ocpShape, Button10, Button11, "Over-current protection"},
                            Switch{ovpShape, Button12, Button13, "Over-voltage protection"}}) {
        auto describe = [s] {
            const QString text = QStringLiteral("%1 is %2")
                                     .arg(QLatin1String(s.what), s.shape->State());
            ChangeDescription(s.on, text);
            ChangeDescription(s.off, text);
        };
        describe();
        connect(s.shape, &TShape::StateChanged, this, describe);
        // A switch by the supply (a protection trip, its own keys, a run's
        // command) is said wherever the focus is.
        connect(s.shape, &TShape::SupplyChanged, this, [this, s] {
            Announce(this, QStringLiteral("%1 is %2").arg(QLatin1String(s.what), s.shape->State()));
        });
    }
    // Whatever answers after a new identification is a supply not yet asked.
    connect(&session_, &TSupply::Told, this, [this](const PanelEvent& event) {
        if (event.kind == PanelEvent::Kind::Disconnected)
            for (TShape* shape : {ovpShape, ocpShape, outputShape})
                shape->SetKnown(false);
    });
}

void TForm1::DescribeSetPoints()
{
    // As the labels show them, without the supply's leading zero ("1.25 V", not "01.25 V").
    auto spoken = [](QString text) {
        return text.size() > 1 && text[0] == QLatin1Char('0') && text[1].isDigit() ? text.mid(1)
                                                                                   : text;
    };
    ChangeDescription(VoltTrackBar, spoken(USetLabel->text()));
    ChangeDescription(MilliVoltTrackBar, spoken(USetLabel->text()));
    ChangeDescription(AmpereTrackBar, spoken(ISetLabel->text()));
    ChangeDescription(MilliAmpereTrackBar, spoken(ISetLabel->text()));
}

// The marks as the chart shows them ("REC", "REMOTE 1", "SEQ 2/5"), said as
// soon as they change.
void TForm1::DescribeChart()
{
    QStringList marks;
    if (Recording())
        marks << QStringLiteral("REC");
    if (remoteShown_.listening)
        marks << remoteShown_.mark;
    if (RunActive() && !runMark_.trimmed().isEmpty())
        marks << runMark_;
    ChangeDescription(Image1, ChartDescription(chartReadings_, marks));
}

QString ChartDescription(const QString& readings, const QStringList& marks)
{
    return marks.isEmpty() ? readings
                           : QStringLiteral("%1; marked %2").arg(readings, marks.join(QStringLiteral(", ")));
}

void LabelField(QLabel* label, QWidget* field)
{
    label->setBuddy(field);
    const QString name = QString(label->text()).remove(QLatin1Char('&'));
    field->setAccessibleName(name);
    if (auto* box = qobject_cast<QComboBox*>(field); box && box->lineEdit())
        box->lineEdit()->setAccessibleName(name);
}
