#include "ui/comsetup.h"

#include "app/errorreport.h"
#include "link/portlist.h"
#include "ui/groupbox.h"
#include "ui/labelled.h"
#include "ui/outergeometry.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <optional>

namespace {
// The rates offered, with their blanks, as the list has always shown them.
const char* const BaudEntries[] = {"3000000",   "1000000",   "   921600", "   230400",
                                   "   115200", "    19200", "      9600"};

QString Local8(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
}

// A baud entry without its blanks, as a decimal integer.
std::optional<int> BaudOfEntry(const QString& text)
{
    bool ok = false;
    const int rate = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(rate) : std::nullopt;
}

int BaudFromEntry(const QString& text)
{
    const std::optional<int> rate = BaudOfEntry(text);
    if (!rate)
        throw std::runtime_error("'" + text.trimmed().toStdString() +
                                 "' is not a valid integer value");
    return *rate;
}
} // namespace

TComSetup::TComSetup(TComPort* port, QWidget* parent)
    : QDialog(parent), ListPorts(ListPortNames), ComPort1(port)
{
    setObjectName(QStringLiteral("ComSetup"));
    setWindowTitle(QStringLiteral("Setup Com-Port"));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    setModal(true);
    TOuterGeometry::Apply(this,
                          QRect(806, 272, 228, 196)); // later openings: where the user left it

    GroupBox1 = new TGroupBox(QStringLiteral("Settings"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 201, 121);
    Label1 = new QLabel(QStringLiteral("Port"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(8, 32);
    Label1->adjustSize();
    PortComboBox = new QComboBox(GroupBox1);
    PortComboBox->setObjectName(QStringLiteral("PortComboBox"));
    PortComboBox->setGeometry(64, 24, 120, 21);
    Label2 = new QLabel(QStringLiteral("Baud rate"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(8, 64);
    Label2->adjustSize();
    BaudrateComboBox = new QComboBox(GroupBox1);
    BaudrateComboBox->setObjectName(QStringLiteral("BaudrateComboBox"));
    BaudrateComboBox->setGeometry(64, 64, 120, 21);
    for (QComboBox* box : {PortComboBox, BaudrateComboBox}) {
        // The user may type, but only a selected entry counts. QComboBox would
        // complete typed text and, when editing ends or Enter is pressed, select
        // the entry that matches it; neither may happen here.
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        QObject::disconnect(box->lineEdit(), SIGNAL(editingFinished()), box, nullptr);
        QObject::disconnect(box->lineEdit(), SIGNAL(returnPressed()), box, nullptr);
    }
    LabelField(Label1, PortComboBox); // what a screen reader calls the fields
    LabelField(Label2, BaudrateComboBox);
    for (const char* entry : BaudEntries)
        BaudrateComboBox->addItem(QString::fromLatin1(entry));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(72, 136, 65, 25);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(144, 136, 65, 25);
    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false); // neither Enter nor Escape is bound to a button
        button->setDefault(false);
    }
    connect(PortComboBox, &QComboBox::currentIndexChanged, this, [this] { ShowWholePortName(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });

    Guarded([this] { FormCreate(); });
}

void TComSetup::FormCreate() { updateLists(); }
void TComSetup::FormActivate() { updateLists(); }

void TComSetup::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    if (refilledOnShow_) {
        refilledOnShow_ = false; // the activation that follows an opening: the lists are fresh
        return;
    }
    Guarded([this] { FormActivate(); });
}

void TComSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PortComboBox->setFocus(Qt::OtherFocusReason); // each opening starts at the port
    // Every opening refills the lists, also where the platform does not activate
    // the window (no window manager). Listing the ports takes a while (the
    // platform looks at every tty), so the activation right after it does not
    // list them again.
    Guarded([this] { FormActivate(); });
    refilledOnShow_ = true;
}

void TComSetup::updateLists()
{
    std::vector<std::string> names;
    try {
        names = ListPorts();
    } catch (const std::exception&) {
        names.clear(); // a listing that fails shows no ports
    }
    PortComboBox->clear();
    PortComboBox->clearEditText();
    const std::string current = chosenPort_ ? chosenPort_() : ComPort1->Port();
    const int rate = runSteps_ ? rate_ : ComPort1->CustomBaudRate();
    int selected = -1;
    for (const std::string& name : names) {
        // The entry keeps the name's bytes: a name that is not valid UTF-8 is
        // shown with a replacement character but opened and stored as it is.
        const std::string entry = PortListEntry(name);
        PortComboBox->addItem(Local8(entry), QByteArray(entry.data(), qsizetype(entry.size())));
        PortComboBox->setItemData(PortComboBox->count() - 1, Local8(entry), Qt::ToolTipRole);
        if (TrimPortName(name) == current)
            selected = PortComboBox->count() - 1;
    }
    PortComboBox->setCurrentIndex(selected);
    ShowWholePortName();
    FitPortList();

    selected = -1;
    for (int i = 0; i < BaudrateComboBox->count(); ++i) {
        if (BaudOfEntry(BaudrateComboBox->itemText(i)) == rate)
            selected = i;
    }
    BaudrateComboBox->setCurrentIndex(selected);
    if (selected < 0)
        BaudrateComboBox->clearEditText();
}

void TComSetup::Button1Click()
{
    // A step that fails ends OK there: the steps before it stay applied, the
    // failure is shown, and the dialog stays open.
    const std::string port = PortComboBox->currentData().toByteArray().toStdString();
    const int baud = BaudrateComboBox->currentIndex();
    const QString rateText = baud < 0 ? QString() : BaudrateComboBox->itemText(baud);
    Steps steps = [port, rateText](TComPort& line) {
        line.setPort(port);
        line.setCustomBaudRate(BaudFromEntry(rateText));
        line.setBaudRate(brCustom);
    };
    Finished finished = [this, rateText](std::optional<QString> failure) {
        Button1->setEnabled(true);
        if (failure) {
            ShowErrorReport(*failure);
            return;
        }
        rate_ = BaudFromEntry(rateText);
        done(mrOk);
    };
    if (!runSteps_) {
        std::optional<QString> failure;
        try {
            steps(*ComPort1);
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        finished(failure);
        return;
    }
    Button1->setEnabled(false); // one OK at a time: the answer comes from the port's thread
    runSteps_(std::move(steps), std::move(finished));
}

void TComSetup::RunStepsThrough(std::function<void(Steps, Finished)> runSteps,
                                std::function<std::string()> chosenPort)
{
    runSteps_ = std::move(runSteps);
    chosenPort_ = std::move(chosenPort);
}

// Long port names (/dev/serial/by-id/usb-..., a virtual port's folder) differ
// at their end: the field shows the end of the entry picked, its tooltip the
// whole name.
void TComSetup::ShowWholePortName()
{
    const int index = PortComboBox->currentIndex();
    PortComboBox->setToolTip(index < 0 ? QString() : PortComboBox->itemText(index));
    if (index >= 0)
        PortComboBox->lineEdit()->end(false);
}

// The list opens as wide as its longest entry, up to the screen's width.
void TComSetup::FitPortList()
{
    QAbstractItemView* list = PortComboBox->view();
    const QFontMetrics metrics(list->font());
    int widest = 0;
    for (int i = 0; i < PortComboBox->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(PortComboBox->itemText(i)));
    const int margins = 2 * list->frameWidth() + 24 + // the item's own margins and a scroll bar
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const QScreen* screen = PortComboBox->screen();
    const int limit = screen ? screen->availableGeometry().width() : widest + margins;
    list->setMinimumWidth(std::min(widest + margins, limit));
}

void TComSetup::Button2Click() { done(mrCancel); }

void TComSetup::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (event->key() == Qt::Key_Escape) {
        // Escape cancels, as in every dialog a keyboard user knows (an open
        // list takes its own Escape first and only closes).
        if (plain && !event->isAutoRepeat())
            Button2->click();
        return;
    }
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain;
    if (enter && !event->isAutoRepeat()) {
        // Enter presses the focused button, and OK from either field. What was
        // typed into a field is still not read: OK takes the selected entries.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        (button ? button : Button1)->click();
        return;
    }
    if (enter)
        return;
    QDialog::keyPressEvent(event);
}

void TComSetup::reject() { done(mrCancel); }
