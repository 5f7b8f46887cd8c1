// The main window's design: every control at its place, with its caption, hint,
// font and colour; and the wiring of the handlers.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "ui/focusstyle.h"
#include "ui/groupbox.h"
#include "ui/outergeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>
#include <exception>

const QColor TForm1::Red = QColor(255, 0, 0);
const QColor TForm1::Gray = QColor(128, 128, 128);

QString Latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

namespace {
const char* const PresetHint = "select a typical voltage  or current";

QFont PanelFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    return font;
}

QFont ReadoutFont()
{
    QFont font(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(27);
    font.setBold(true);
    return font;
}

template <typename W> W* Place(W* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
    return widget;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* caption, int l, int t, int w, int h)
{
    auto* box = Place(new TGroupBox(QString::fromLatin1(caption), parent), l, t, w, h);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, int l, int t,
                    int w = 75, int h = 25)
{
    auto* button = Place(new QPushButton(QString::fromLatin1(caption), parent), l, t, w, h);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption, int l, int t)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // replies are shown as text, never as markup
    label->move(l, t);
    label->adjustSize();
    return label;
}

QLabel* Readout(QWidget* parent, const char* name, const char* caption, int l, int t,
                const QColor& colour, const char* hint)
{
    QLabel* label = Label(parent, name, caption, l, t);
    label->setFont(ReadoutFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setToolTip(QString::fromLatin1(hint));
    label->adjustSize();
    return label;
}

TTrackBar* Slider(QWidget* parent, const char* name, int max, int l, int t, const char* hint)
{
    auto* bar = Place(new TTrackBar(max, parent), l, t, 785, 45);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setToolTip(QString::fromLatin1(hint));
    return bar;
}

TShape* Indicator(QWidget* parent, const char* name, int l, int t, const QColor& colour)
{
    auto* shape = Place(new TShape(parent), l, t, 20, 20);
    shape->setObjectName(QString::fromLatin1(name));
    shape->setBrush(colour);
    return shape;
}

void SetButtonText(QPushButton* button, const QColor& colour)
{
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}
} // namespace

void TForm1::CreateControls()
{
    InstallScreenReaderViews();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Korad KA3005P V 2.0"));
    setFont(PanelFont());
    QToolTip::setFont(PanelFont()); // tooltips are windows of their own: no font of ours by default
    chartFont_ = PanelFont();
    chartFont_.setStyleStrategy(QFont::NoAntialias); // crisp labels in the chart's own colours
    TOuterGeometry::Apply(this, QRect(388, 145, 1054, 557));

    GroupBox3 = Group(this, "GroupBox3", "Defaults", 24, 24, 217, 225);
    GroupBox3->setToolTip(QString::fromLatin1(PresetHint));
    GroupBox4 = Group(this, "GroupBox4", "PS-Control", 248, 24, 145, 225);
    GroupBox5 = Group(this, "GroupBox5", "SW-Control", 400, 24, 113, 225);
    Image1 = Place(new TImage(this), 528, 40, 500, 200);
    Image1->setObjectName(QStringLiteral("Image1"));
    Button7 = Button(this, "Button7", "Status", 952, 208);
    Memo1 = Place(new QPlainTextEdit(QStringLiteral("Memo1"), this), 952, 240, 73, 65);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // Nothing reads the diagnostic lines back: only the latest are kept, so a
    // day of status reads does not pile up in memory.
    Memo1->setMaximumBlockCount(MemoLines);
    Memo1->setUndoRedoEnabled(false); // nor is a line ever taken back
    GroupBox1 = Group(this, "GroupBox1", "Voltage", 24, 256, 1001, 121);
    GroupBox2 = Group(this, "GroupBox2", "Current", 24, 392, 1001, 121);

    Label5 = Label(GroupBox1, "Label5", "coarse", 16, 40);
    VoltTrackBar =
        Slider(GroupBox1, "VoltTrackBar", 30, 56, 28, "set the voltage in 1V increments");
    Label6 = Label(GroupBox1, "Label6", "fine", 16, 80);
    MilliVoltTrackBar =
        Slider(GroupBox1, "MilliVoltTrackBar", 99, 56, 68, "set the voltage in 10mV increments");
    Label1 = Label(GroupBox1, "Label1", "set=", 856, 40);
    USetLabel = Readout(GroupBox1, "USetLabel", "0 V", 880, 28,
                        palette().color(QPalette::WindowText), "the selected voltage");
    Label2 = Label(GroupBox1, "Label2", "out=", 856, 72);
    UoutLabel = Readout(GroupBox1, "UoutLabel", "0 V", 880, 60, QColor(0, 0, 255),
                        "voltage at the output terminals");

    Label7 = Label(GroupBox2, "Label7", "coarse", 16, 40);
    AmpereTrackBar =
        Slider(GroupBox2, "AmpereTrackBar", 50, 56, 28, "set the current in 100 mA increments");
    Label8 = Label(GroupBox2, "Label8", "fine", 16, 80);
    MilliAmpereTrackBar =
        Slider(GroupBox2, "MilliAmpereTrackBar", 99, 56, 68, "set the current in 1 mA increments");
    Label4 = Label(GroupBox2, "Label4", "set=", 856, 40);
    ISetLabel = Readout(GroupBox2, "ISetLabel", "0 A", 880, 28,
                        palette().color(QPalette::WindowText), "the selected current");
    Label3 = Label(GroupBox2, "Label3", "out=", 856, 72);
    IOutLabel = Readout(GroupBox2, "IOutLabel", "0 A", 880, 60, QColor(255, 0, 0),
                        "current at the output terminals");
    PowerLabel = Readout(GroupBox2, "PowerLabel", "0 W", 880, 88, QColor(0, 128, 128),
                         "momentary output power");

    Button14 = Button(GroupBox3, "Button14", "1,25 V", 24, 32);
    Button15 = Button(GroupBox3, "Button15", "3,33 V", 24, 56);
    Button16 = Button(GroupBox3, "Button16", "5 V", 24, 80);
    Button17 = Button(GroupBox3, "Button17", "9 V", 24, 104);
    Button23 = Button(GroupBox3, "Button23", "12 V", 24, 128);
    Button24 = Button(GroupBox3, "Button24", "15 V", 24, 152);
    Button25 = Button(GroupBox3, "Button25", "24 V", 24, 176);
    Button6 = Button(GroupBox3, "Button6", "100 mA", 112, 32);
    Button9 = Button(GroupBox3, "Button9", "500 mA", 112, 56);
    Button18 = Button(GroupBox3, "Button18", "1 A", 112, 80);
    Button19 = Button(GroupBox3, "Button19", "2 A", 112, 104);
    Button20 = Button(GroupBox3, "Button20", "3 A", 112, 128);
    Button21 = Button(GroupBox3, "Button21", "4 A", 112, 152);
    Button22 = Button(GroupBox3, "Button22", "5 A", 112, 176);
    for (QPushButton* preset : GroupBox3->findChildren<QPushButton*>())
        preset->setToolTip(QString::fromLatin1(PresetHint));

    Button12 = Button(GroupBox4, "Button12", "OVP on", 24, 32);
    ovpShape = Indicator(GroupBox4, "ovpShape", 112, 48, palette().color(QPalette::Window));
    Button13 = Button(GroupBox4, "Button13", "OVP off", 24, 56);
    Button10 = Button(GroupBox4, "Button10", "OCP on", 24, 96);
    ocpShape = Indicator(GroupBox4, "ocpShape", 112, 112, Gray);
    Button11 = Button(GroupBox4, "Button11", "OCP off", 24, 120);
    Button3 = Button(GroupBox4, "Button3", "OUTPUT on", 24, 160);
    SetButtonText(Button3, Red);
    outputShape = Indicator(GroupBox4, "outputShape", 112, 176, Gray);
    Button4 = Button(GroupBox4, "Button4", "OUTPUT off", 24, 184);
    SetButtonText(Button4, palette().color(QPalette::WindowText));
    Button3->setToolTip(QStringLiteral("SWITCH ON THE OUTPUT"));
    Button4->setToolTip(QStringLiteral("SWITCH OFF THE OUTPUT"));
    Button10->setToolTip(QStringLiteral("activate over-current-protection"));
    Button11->setToolTip(QStringLiteral("switch off the over-current-protection"));
    Button12->setToolTip(QStringLiteral("activate over-voltage-protection"));
    Button13->setToolTip(QStringLiteral("switch off the over-voltage-protection"));

    Button1 = Button(GroupBox5, "Button1", "COM-Setup", 16, 32);
    M1Button = Button(GroupBox5, "M1Button", "M 1", 16, 72);
    M2Button = Button(GroupBox5, "M2Button", "M 2", 16, 96);
    M3Button = Button(GroupBox5, "M3Button", "M 3", 16, 120);
    M4Button = Button(GroupBox5, "M4Button", "M 4", 16, 144);
    Button8 = Button(GroupBox5, "Button8", "End", 16, 184);
    Button1->setToolTip(QStringLiteral("select the com port"));
    M1Button->setToolTip(QStringLiteral("Memory 1, looong click to store short click to use"));
    M2Button->setToolTip(QStringLiteral("Memory 2"));
    M3Button->setToolTip(QStringLiteral("Memory 3"));
    M4Button->setToolTip(QStringLiteral("Memory 4"));
    Button8->setToolTip(QStringLiteral("close the software"));
    ShowFocus();
}

// A focused button or slider wears a frame the user sees at a glance. The
// focus starts on "COM-Setup", never on a slider, where one key or a turn of
// the wheel would change the output.
void TForm1::ShowFocus()
{
    FrameTheFocus(this);
    Button1->setFocus(Qt::OtherFocusReason);
}

void TForm1::ConnectHandlers()
{
    auto onClick = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    onClick(Button14, &TForm1::Button14Click);
    onClick(Button15, &TForm1::Button15Click);
    onClick(Button16, &TForm1::Button16Click);
    onClick(Button17, &TForm1::Button17Click);
    onClick(Button23, &TForm1::Button23Click);
    onClick(Button24, &TForm1::Button24Click);
    onClick(Button25, &TForm1::Button25Click);
    onClick(Button6, &TForm1::Button6Click);
    onClick(Button9, &TForm1::Button9Click);
    onClick(Button18, &TForm1::Button18Click);
    onClick(Button19, &TForm1::Button19Click);
    onClick(Button20, &TForm1::Button20Click);
    onClick(Button21, &TForm1::Button21Click);
    onClick(Button22, &TForm1::Button22Click);

    onClick(Button3, &TForm1::Button3Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button10, &TForm1::Button10Click);
    onClick(Button11, &TForm1::Button11Click);
    onClick(Button12, &TForm1::Button12Click);
    onClick(Button13, &TForm1::Button13Click);
    onClick(Button8, &TForm1::Button8Click);
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button7, &TForm1::Button7Click);

    VoltTrackBar->OnChange = [this] { VoltTrackBarChange(); };
    MilliVoltTrackBar->OnChange = [this] { MilliVoltTrackBarChange(); };
    AmpereTrackBar->OnChange = [this] { AmpereTrackBarChange(); };
    MilliAmpereTrackBar->OnChange = [this] { MilliAmpereTrackBarChange(); };

    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(this); // Enter; the memory buttons' press and release
    for (const QKeySequence& keys :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this] { ChartMenuFromKeyboard(); });
    Image1->installEventFilter(this);
}

QPushButton* TForm1::MemoryButton(int slot) const
{
    return std::array{M1Button, M2Button, M3Button, M4Button}[std::size_t(slot - 1)];
}

void TForm1::SetCaption(QLabel* label, const std::string& text)
{
    label->setText(Latin1(text));
    label->adjustSize(); // labels size themselves to their text, growing to the right
}

void TForm1::AppendMemo(const std::string& line) { Memo1->appendPlainText(Latin1(line)); }

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    using Handler = void (TForm1::*)();
    static constexpr Handler mouseDown[] = {&TForm1::M1ButtonMouseDown, &TForm1::M2ButtonMouseDown,
                                            &TForm1::M3ButtonMouseDown, &TForm1::M4ButtonMouseDown};
    static constexpr Handler mouseUp[] = {&TForm1::M1ButtonMouseUp, &TForm1::M2ButtonMouseUp,
                                          &TForm1::M3ButtonMouseUp, &TForm1::M4ButtonMouseUp};
    if (watched == Image1 && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            const QPoint at = mouse->globalPosition().toPoint();
            // After this event: the menu runs its own loop.
            QTimer::singleShot(0, this, [this, at] { Guarded([&] { Image1MouseDown(at); }); });
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            const QPoint at = mouse->position().toPoint();
            QTimer::singleShot(0, this, [this, at] { Guarded([&] { RunMarkClick(at); }); });
        }
    }
    if (EnterAsSpace(watched, event))
        return true;
    for (int slot = 1; slot <= 4; ++slot) {
        if (watched != MemoryButton(slot))
            continue;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: // the second press of a double click
            Guarded([&] { (this->*mouseDown[slot - 1])(); });
            break;
        case QEvent::MouseButtonRelease:
            Guarded([&] { (this->*mouseUp[slot - 1])(); });
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Space works like a mouse button: pressed and released within two
            // seconds recalls, held two seconds stores. A held key repeats, but
            // that is still the one press.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Space && key->key() != Qt::Key_Select)
                break;
            if (key->isAutoRepeat())
                return true;
            if (event->type() == QEvent::KeyPress && keyPressSlot_ == 0) {
                keyPressSlot_ = slot;
                Guarded([&] { (this->*mouseDown[slot - 1])(); });
            } else if (event->type() == QEvent::KeyRelease && keyPressSlot_ != 0) {
                keyPressSlot_ = 0;
                Guarded([&] { (this->*mouseUp[slot - 1])(); });
            }
            break; // the button shows itself pressed, as under the mouse
        }
        case QEvent::FocusOut:
            if (keyPressSlot_ != 0) {
                // The focus left while the key was down (Tab, another window):
                // its release will not come here. That press neither stores nor
                // recalls.
                keyPressSlot_ = 0;
                StoreTimer.setEnabled(false);
                recallPending = false;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Enter and keypad Enter press the focused button of this window as Space does:
// down while held, a click when let go.
bool TForm1::EnterAsSpace(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
        !qobject_cast<QPushButton*>(watched))
        return false;
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                    key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    return true;
}

// Shift+F10 and the Menu key open the chart's menu from anywhere in the window,
// at the chart.
void TForm1::ChartMenuFromKeyboard()
{
    const QPoint at = Image1->mapToGlobal(Image1->rect().center());
    QTimer::singleShot(0, this, [this, at] { Guarded([&] { Image1MouseDown(at); }); });
    // Once it is open, its first item is highlighted: the keys start from there.
    QTimer::singleShot(0, this, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            menu && !menu->actions().isEmpty())
            menu->setActiveAction(menu->actions().first());
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The session ends every run and sends "OUT0", and stops its ticks right
    // after it: none follows the closing "OUT0" on the line. This is the one
    // time the window waits for the session: whatever ends the panel, "OUT0"
    // has gone out before the settings are written and the window goes.
    WaitForSession([this] {
        try {
            closeFailure_ = session_.Close();
        } catch (const std::exception& e) {
            closeFailure_ = QString::fromLocal8Bit(e.what());
        }
        session_.StopTicks();
    });
    // FormClose neither vetoes nor changes the close; only a failed save keeps
    // the window open (the error has been reported).
    if (!Guarded([this] { FormClose(); })) {
        event->ignore();
        return;
    }
    // The program ends now. The event loop may still run a moment before it stops.
    StopTicks();
    event->accept();
}

void TForm1::WaitForSession(const std::function<void()>& call)
{
    if (session_.thread() == QThread::currentThread()) {
        call();
        return;
    }
    std::exception_ptr failure; // an error there is this thread's to report
    QMetaObject::invokeMethod(
        &session_,
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::StopTicks()
{
    for (TTimer* timer : {&Timer2, &StoreTimer})
        timer->setEnabled(false);
    session_.Post([this] { session_.StopTicks(); });
}
