// The panel from the keyboard (and the wheel), with real key events, checked on
// what reaches the simulated supply: no single key may change the output
// unasked, and every button can be pressed without a mouse.
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"
#include "ui/curvewindow.h"
#include "ui/focusstyle.h"
#include "ui/sequencewindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {
bool IsChange(const std::string& command) { return command.find('?') == std::string::npos; }

// The user's machine as in the end-to-end tests: the simulator published in a
// private runtime folder, the panel connected to it through its port dialog.
struct Keys : testing::Test {
    TempDir runtime, app;
    std::string savedRuntime;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TComSetup> dialog;
    std::unique_ptr<BoxWatcher> watcher;
    std::size_t mark = 0; // RX lines of the simulator's log seen before the step under test
    int openings = 0;     // of the port dialog

    void SetUp() override
    {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime = r;
        const std::string folder = runtime.Path().substr(0, runtime.Path().size() - 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        dialog.reset();
        form.reset();
        watcher.reset();
        if (savedRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }

    // Start-up as main() does it; the port dialog is answered from the
    // keyboard: F4 opens the list, End and Enter pick the simulator (the
    // virtual ports sort last), Enter in the field presses OK.
    void StartConnected()
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"},
                                           runtime.Path() + "virtual-serial/ka3005p-sim");
        watcher = std::make_unique<BoxWatcher>();
        watcher->onDialog = [this](QWidget* w) {
            auto* d = static_cast<TComSetup*>(w);
            if (openings > 0 || !d->PortComboBox->hasFocus())
                return; // once it is up and has the focus
            ++openings;
            QTest::keyClick(d->PortComboBox, Qt::Key_F4);
            QWidget* list = d->PortComboBox->view();
            WaitUntil([&] { return list->isVisible(); });
            QTest::keyClick(list, Qt::Key_End);
            QTest::keyClick(list, Qt::Key_Return);
            d->BaudrateComboBox->setCurrentIndex(6); // "      9600"
            QTest::keyClick(d->PortComboBox, Qt::Key_Return);
        };
        form = std::make_unique<TForm1>(app.Path());
        dialog = std::make_unique<TComSetup>(&form->Session().ComPort1);
        form->ComSetup = dialog.get();
        form->show();
        WaitUntil([&] { return Polling() && !form->Session().Timer3.Enabled(); });
        ASSERT_TRUE(Polling());
        watcher->onDialog = {};
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        Settle();
    }
    bool Polling() { return form->Session().Timer1.Enabled() && form->Session().ComPort1.Connected(); }
    // Waits until the queue is empty and the read-back has run, then marks the log.
    void Settle()
    {
        WaitUntil([&] {
            return form->Session().nextCommand1.empty() && form->Session().nextCommand2.empty() &&
                   !form->Session().Timer3.Enabled();
        });
        ASSERT_TRUE(sim->WaitForMoreRx()); // the last change has reached the log
        mark = sim->LogLines("RX").size();
    }
    std::vector<std::string> Since(bool changesOnly = true)
    {
        const auto rx = sim->LogLines("RX");
        std::vector<std::string> out;
        for (std::size_t i = mark; i < rx.size(); ++i)
            if (!changesOnly || IsChange(rx[i]))
                out.push_back(rx[i]);
        return out;
    }
    void Wait() { ASSERT_TRUE(WaitUntilSent(*form, *sim)); } // anything queued is on the line
    void Focus(QWidget* w)
    {
        if (!w->window()->isActiveWindow()) { // a closed dialog hands nothing back offscreen
            w->window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w->window()));
        }
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus()) << w->objectName().toStdString();
    }
    std::array<TTrackBar*, 4> Sliders() const
    {
        return {form->VoltTrackBar, form->MilliVoltTrackBar, form->AmpereTrackBar,
                form->MilliAmpereTrackBar};
    }
    void Wheel(QWidget* w, int delta)
    {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
    }
    // A key held down: the press, the auto-repeat (release and press pairs
    // marked as repeats, as the window system sends them) for ms, and on
    // until heldFor() holds (a loaded machine's timers come late), the release.
    void Hold(QWidget* w, Qt::Key key, int ms, const std::function<void()>& whileHeld = {},
              const std::function<bool()>& heldFor = {})
    {
        QTest::keyPress(w, key);
        const double end = MonotonicMs() + ms;
        // How long the key is down is what the test is about: the time, at
        // the auto-repeat's pace.
        while (MonotonicMs() < end || (heldFor && !heldFor() && MonotonicMs() < end + Patience)) {
            Pump(30);
            for (QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
                QKeyEvent repeat(type, key, Qt::NoModifier, QStringLiteral(" "), true);
                QApplication::sendEvent(QApplication::focusWidget(), &repeat);
            }
        }
        if (whileHeld)
            whileHeld();
        QTest::keyRelease(QApplication::focusWidget(), key);
    }
};
} // namespace

TEST_F(Keys, NoSliderHoldsTheFocusAtStartOrAfterThePortDialog)
{
    {
        TForm1 alone(app.Path()); // no dialog: the window as it first shows
        alone.show();
        alone.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&alone));
        EXPECT_EQ(QApplication::focusWidget(), alone.Button1);
    }
    StartConnected();
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    // After the dialog opened from a slider's neighbourhood: back on "COM-Setup".
    Focus(form->VoltTrackBar);
    watcher->onDialog = [](QWidget* w) { static_cast<TComSetup*>(w)->Button2->click(); };
    form->ComPortSetup();
    EXPECT_EQ(form->focusWidget(), form->Button1); // the window's focus, once it is active again
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    for (TTrackBar* bar : Sliders())
        EXPECT_FALSE(bar->hasFocus());
}

TEST_F(Keys, HomeAndEndDoNothingOnASliderWhileArrowsAndPagesStep)
{
    StartConnected();
    form->Button23->click(); // 12 V
    form->Button20->click(); // 3 A
    Settle();
    struct Case {
        TTrackBar* bar;
        Qt::Key key;
        const char* sent; // nullptr: nothing
    };
    const Case cases[] = {
        {form->VoltTrackBar, Qt::Key_End, nullptr},
        {form->VoltTrackBar, Qt::Key_Home, nullptr},
        {form->MilliVoltTrackBar, Qt::Key_End, nullptr},
        {form->AmpereTrackBar, Qt::Key_End, nullptr},
        {form->AmpereTrackBar, Qt::Key_Home, nullptr},
        {form->MilliAmpereTrackBar, Qt::Key_End, nullptr},
        {form->VoltTrackBar, Qt::Key_Right, "VSET1:13.00"},
        {form->VoltTrackBar, Qt::Key_PageDown, "VSET1:12.00"},
        {form->MilliVoltTrackBar, Qt::Key_PageUp, "VSET1:12.01"},
        {form->AmpereTrackBar, Qt::Key_Left, "ISET1:2.900"},
        {form->MilliAmpereTrackBar, Qt::Key_Up, "ISET1:2.901"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar->objectName().toStdString() + " " + std::to_string(c.key));
        Focus(c.bar);
        const int before = c.bar->Position();
        QTest::keyClick(c.bar, c.key);
        Wait();
        if (!c.sent) {
            EXPECT_EQ(c.bar->Position(), before);
            EXPECT_EQ(Since(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(Since(), std::vector<std::string>{c.sent});
        }
        Settle();
    }
}

TEST_F(Keys, TheWheelMovesOnlyTheFocusedSlider)
{
    StartConnected();
    for (TTrackBar* bar : Sliders()) {
        SCOPED_TRACE(bar->objectName().toStdString());
        Focus(form->Button1);
        Wheel(bar, 120);
        Wait();
        EXPECT_EQ(bar->Position(), 0);
        EXPECT_EQ(Since(), std::vector<std::string>{});
        EXPECT_FALSE(bar->hasFocus()); // the wheel gives no focus either
        Focus(bar);
        Wheel(bar, 120);
        Wait();
        EXPECT_GT(bar->Position(), 0);
        const std::vector<std::string> sent = Since();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, 6), bar == form->VoltTrackBar || bar == form->MilliVoltTrackBar
                                            ? "VSET1:"
                                            : "ISET1:");
        Settle();
    }
}

// A middle click (X's paste button) would set a slider to where it was
// pressed, up to 30 V in one click; a right click would hand it the focus, and
// so the wheel. Only the left button acts, with its one step as before.
TEST_F(Keys, OnlyTheLeftButtonMovesASlider)
{
    StartConnected();
    TTrackBar* bar = form->VoltTrackBar;
    // Where the channel lies is the style's business: click all the way down.
    const int x = bar->width() - 4;
    for (Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
        SCOPED_TRACE(int(button));
        Focus(form->Button1);
        for (int y = 0; y < bar->height(); y += 2)
            QTest::mouseClick(bar, button, Qt::NoModifier, QPoint(x, y));
        Wheel(bar, 120); // a wheel notch after it: the slider has no focus to take it
        Wait();
        EXPECT_EQ(bar->Position(), 0);
        EXPECT_EQ(Since(), std::vector<std::string>{});
        EXPECT_FALSE(bar->hasFocus());
    }
    for (int y = 0; y < bar->height() && bar->Position() == 0; y += 2)
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    Wait();
    EXPECT_EQ(bar->Position(), 1); // a click in the channel: one page of one step,
    EXPECT_EQ(Since(), (std::vector<std::string>{"VSET1:01.00", "VSET1:01.00"})); // and the release
    EXPECT_TRUE(bar->hasFocus()); // and the focus, for the wheel and the arrows
}

namespace {
// Whether the focus frame runs along the top and bottom of the rectangle
// (the whole widget by default) in the colour given (the highlight's).
bool Framed(QWidget* w, QRect area = {}, QPalette::ColorRole role = QPalette::Highlight)
{
    const QImage picture = w->grab().toImage();
    const QRect frame = FocusFrameRect(area.isNull() ? w->rect() : area);
    const QColor colour = w->palette().color(role);
    int on = 0, all = 0;
    for (int x = frame.left(); x <= frame.right(); ++x)
        for (int y : {frame.top(), frame.bottom()}) {
            ++all;
            on += QColor(picture.pixel(x, y)) == colour;
        }
    return on == all;
}
} // namespace

TEST(FocusFrame, AFocusedButtonOrSliderWearsAFrame)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto framed = [](QWidget* w) { return Framed(w); };
    for (QWidget* w :
         std::initializer_list<QWidget*>{form.Button14, form.Button3, form.M1Button,
                                         form.VoltTrackBar, form.MilliAmpereTrackBar}) {
        SCOPED_TRACE(w->objectName().toStdString());
        form.Button8->setFocus();
        EXPECT_FALSE(framed(w));
        w->setFocus(Qt::OtherFocusReason); // also without Tab before it
        EXPECT_TRUE(framed(w));
    }
}

TEST_F(Keys, EnterPressesTheFocusedButton)
{
    StartConnected();
    struct Case {
        QPushButton* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* sent;
    };
    const Case cases[] = {
        {form->Button3, Qt::Key_Return, Qt::NoModifier, "OUT1"},
        {form->Button4, Qt::Key_Enter, Qt::KeypadModifier, "OUT0"},
        {form->Button16, Qt::Key_Enter, Qt::KeypadModifier, "VSET1:05.00"},
        {form->Button18, Qt::Key_Return, Qt::NoModifier, "ISET1:1.000"},
        {form->Button10, Qt::Key_Space, Qt::NoModifier, "OCP1"}, // as Space does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Focus(c.button);
        QTest::keyClick(c.button, c.key, c.modifiers);
        Wait();
        EXPECT_EQ(Since(), std::vector<std::string>{c.sent});
        Settle();
    }
}

TEST_F(Keys, ShiftF10AndTheMenuKeyOpenTheChartMenuAtTheChart)
{
    StartConnected();
    struct Case {
        QWidget* from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {{form->VoltTrackBar, Qt::Key_F10, Qt::ShiftModifier},
                          {form->Button3, Qt::Key_Menu, Qt::NoModifier},
                          {form->M2Button, Qt::Key_F10, Qt::ShiftModifier}};
    form->move(-300, 0); // the chart on the small offscreen screen, where a menu can open at it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->objectName().toStdString());
        QApplication::clipboard()->clear();
        Focus(c.from);
        // The menu runs its own loop: it is read and answered from a timer.
        QRect menuAt;
        QFont menuFont;
        bool firstActive = false;
        int waits = 0;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menuAt.isNull())
                return;
            if (!menu->activeAction() && ++waits < 30)
                return; // its first item is highlighted once it has opened
            menuAt = menu->geometry();
            menuFont = menu->font();
            firstActive = menu->activeAction() == menu->actions().value(0);
            // Down once from the first: "Copy chart"; Enter takes it.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        reader.start(10);
        QTest::keyClick(c.from, c.key, c.modifiers);
        WaitUntil([&] { return !menuAt.isNull(); });
        ASSERT_FALSE(menuAt.isNull()) << "no menu";
        const QRect chart(form->Image1->mapToGlobal(QPoint(0, 0)), form->Image1->size());
        EXPECT_TRUE(chart.contains(menuAt.topLeft()));
        EXPECT_EQ(menuFont, form->font());
        EXPECT_TRUE(firstActive) << "the menu opened with no item highlighted";
        WaitUntil([&] { return !QApplication::clipboard()->image().isNull(); });
        EXPECT_EQ(QApplication::clipboard()->image().size(), form->Image1->size());
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        Wait();
        EXPECT_EQ(Since(), std::vector<std::string>{}); // the keys pressed nothing else
        Settle();
    }
}

TEST_F(Keys, MemoryButtonsTakeSpaceLikeTheMouse)
{
    StartConnected();
    form->storeVolt[1] = "07.00";
    form->storeAmpere[1] = "0.500";
    const std::vector<std::string> recall{"VSET1:07.00", "ISET1:0.500"};

    // Pressed and let go within two seconds, auto-repeat and all: one recall.
    Focus(form->M1Button);
    Hold(form->M1Button, Qt::Key_Space, 1200);
    Wait();
    EXPECT_EQ(Since(), recall);
    Settle();

    // Keypad Enter does as Space does.
    form->Button16->click(); // 5 V, so the recall changes something again
    Settle();
    Focus(form->M1Button);
    QTest::keyClick(form->M1Button, Qt::Key_Enter, Qt::KeypadModifier);
    Wait();
    EXPECT_EQ(Since(), recall);
    Settle();

    // Held two seconds: stored while still down, nothing sent at the release.
    Focus(form->M2Button);
    QString captionWhileHeld;
    Hold(
        form->M2Button, Qt::Key_Space, 2500, [&] { captionWhileHeld = form->M2Button->text(); },
        [&] { return !form->StoreTimer.Enabled(); });
    Wait();
    EXPECT_EQ(captionWhileHeld, "07.00/0.500");
    EXPECT_EQ(form->storeVolt[2], "07.00");
    EXPECT_EQ(Since(), std::vector<std::string>{});
    Settle();

    // The focus leaves while the key is down: that press neither stores nor recalls.
    Focus(form->M3Button);
    QTest::keyPress(form->M3Button, Qt::Key_Space);
    QTest::keyClick(form->M3Button, Qt::Key_Tab);
    EXPECT_FALSE(form->M3Button->hasFocus());
    Pump(2500); // past the two seconds that store: the time is what this is about
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);
    Wait();
    EXPECT_EQ(form->storeVolt[3], "");
    EXPECT_EQ(form->M3Button->text(), "M3");
    EXPECT_EQ(Since(), std::vector<std::string>{});
}

TEST_F(Keys, ThePortDialogFromTheKeyboard)
{
    StartConnected();
    struct Case {
        const char* what;
        std::function<void(TComSetup*)> keys;
        bool ok;
    };
    const Case cases[] = {
        {"Enter in the port field",
         [](TComSetup* d) { QTest::keyClick(d->PortComboBox, Qt::Key_Return); }, true},
        {"typed text, then keypad Enter",
         [](TComSetup* d) {
             QTest::keyClicks(d->PortComboBox, QStringLiteral("/dev/null"));
             QTest::keyClick(d->PortComboBox, Qt::Key_Enter, Qt::KeypadModifier);
         },
         true},
        {"Tab to the baud field, Enter",
         [](TComSetup* d) {
             QTest::keyClick(d->PortComboBox, Qt::Key_Tab);
             EXPECT_TRUE(d->BaudrateComboBox->hasFocus());
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         true},
        {"Escape in the port field",
         [](TComSetup* d) { QTest::keyClick(d->PortComboBox, Qt::Key_Escape); }, false},
        {"Escape with the list open only closes the list, then cancels",
         [](TComSetup* d) {
             QTest::keyClick(d->PortComboBox, Qt::Key_F4);
             QWidget* list = d->PortComboBox->view();
             WaitUntil([&] { return list->isVisible(); });
             QTest::keyClick(list, Qt::Key_Escape);
             WaitUntil([&] { return !list->isVisible(); });
             EXPECT_TRUE(d->isVisible());
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         },
         false},
        {"Enter on a focused Cancel",
         [](TComSetup* d) {
             d->Button2->setFocus();
             QTest::keyClick(d->Button2, Qt::Key_Return);
         },
         false},
    };
    const std::string port = form->Session().ComPort1.Port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool focusedOnPort = false, done = false;
        watcher->onDialog = [&](QWidget* w) {
            auto* d = static_cast<TComSetup*>(w);
            if (done || !d->isActiveWindow())
                return;
            done = true;
            focusedOnPort = d->PortComboBox->hasFocus();
            c.keys(d);
        };
        Focus(form->Button1);
        QTest::keyClick(form->Button1, Qt::Key_Space); // "COM-Setup"
        WaitUntil([&] { return done && !dialog->isVisible(); });
        EXPECT_TRUE(done);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(focusedOnPort); // each opening starts at the port field
        EXPECT_EQ(dialog->result(), c.ok ? TComSetup::mrOk : TComSetup::mrCancel);
        EXPECT_EQ(form->Session().ComPort1.Port(), port); // the typed text was not read
        Wait();
        const std::vector<std::string> rx = Since(false);
        EXPECT_EQ(std::count(rx.begin(), rx.end(), "*IDN?"), c.ok ? 1 : 0);
        EXPECT_TRUE(Polling());
        Settle();
    }
}

// The Sequence and I-V windows open with the focus framed where the keys can
// start (not on an empty table), a table cell that takes the typing shows as
// such rather than its whole row, and Escape hides either window.
TEST(WindowKeys, TheSequenceAndCurveWindowsStartFramedAndEscapeHidesThem)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.show();
    form.SequenceClick();
    TSequenceWindow* sequence = form.SequenceWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sequence));
    WaitUntil([&] { return QApplication::focusWidget() == sequence->AddButton; });
    EXPECT_EQ(QApplication::focusWidget(), sequence->AddButton);
    EXPECT_TRUE(Framed(sequence->AddButton));

    sequence->SetSteps({{500, 100, true, 10, -1}, {600, 100, false, 10, -1}});
    QTableView* table = sequence->StepTable;
    table->setFocus(Qt::TabFocusReason);
    QTest::keyClick(table, Qt::Key_Right);
    ASSERT_EQ(table->currentIndex().column(), 1);
    const QRect cell = table->visualRect(table->currentIndex());
    QWidget* cells = table->viewport();
    EXPECT_TRUE(Framed(cells, cell, QPalette::HighlightedText)) << "the current cell";
    const QRect left = table->visualRect(table->currentIndex().siblingAtColumn(0));
    const QImage picture = cells->grab().toImage();
    EXPECT_NE(QColor(picture.pixel(left.left() + 2, left.center().y())),
              table->palette().color(QPalette::Highlight))
        << "the row is highlighted as a whole";
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_TRUE(sequence->isHidden());

    form.activateWindow();
    form.CurveClick();
    TCurveWindow* curve = form.CurveWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(curve));
    WaitUntil([&] { return QApplication::focusWidget() == curve->SweptCombo; });
    EXPECT_EQ(QApplication::focusWidget(), curve->SweptCombo);
    EXPECT_TRUE(Framed(curve->SweptCombo));
    QTest::keyClick(curve->FromSpin, Qt::Key_Escape);
    EXPECT_TRUE(curve->isHidden());
    EXPECT_EQ(form.CurveWindow(), curve); // hidden, not gone
}

// A run started from Run takes the focus to Stop, and its end back to Run:
// not to the next control in the chain, the Repeat box.
TEST_F(Keys, TheFocusGoesFromRunToStopAndBack)
{
    StartConnected();
    form->SequenceClick();
    TSequenceWindow* window = form->SequenceWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WaitUntil([&] { return QApplication::activeWindow() == window; });
    window->SetSteps({{100, 100, false, 15, -1}}); // 1.5 s (what its three commands take), off
    Focus(window->RunButton);
    QTest::keyClick(window->RunButton, Qt::Key_Space);
    ASSERT_TRUE(window->Sequencer().Active());
    EXPECT_EQ(QApplication::focusWidget(), window->StopButton);
    Pump(5000, [&] { return !window->Sequencer().Active(); });
    ASSERT_FALSE(window->Sequencer().Active());
    EXPECT_EQ(QApplication::focusWidget(), window->RunButton);
    EXPECT_EQ(window->RepeatSpin->value(), 1);
}

// In the step table a Space opens no number cell (typed into a fresh editor
// it would blank the value), and Ctrl+R from the table takes the focus to
// Stop, where a Space meant for Stop belongs.
TEST_F(Keys, FromTheTableSpaceEditsNothingAndCtrlRGoesToStop)
{
    StartConnected();
    form->SequenceClick();
    TSequenceWindow* window = form->SequenceWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WaitUntil([&] { return QApplication::activeWindow() == window; });
    window->SetSteps({{100, 100, false, 15, -1}}); // 1.5 s, off
    QTableView* table = window->StepTable;
    const QModelIndex first = table->model()->index(0, 0);
    Focus(table);
    table->setCurrentIndex(first);
    const QString volts = first.data().toString();
    QTest::keyClick(table, Qt::Key_Space);
    Pump(200); // a window for an editor, which must not open
    EXPECT_EQ(QApplication::focusWidget(), table) << "an editor opened";
    EXPECT_EQ(first.data().toString(), volts);
    // Through the window system, as a shortcut is taken.
    QTest::keyClick(window->windowHandle(), Qt::Key_R, Qt::ControlModifier);
    WaitUntil([&] { return window->Sequencer().Active(); });
    ASSERT_TRUE(window->Sequencer().Active());
    EXPECT_EQ(QApplication::focusWidget(), window->StopButton);
    Pump(5000, [&] { return !window->Sequencer().Active(); });
    EXPECT_EQ(first.data().toString(), volts);
}

// Tab goes through the Sequence window as it is laid out: the table, the
// edit row left to right, the run row (its log box too), then Export run.
TEST(WindowKeys, TheSequenceWindowsTabFollowsItsRows)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.SequenceClick();
    TSequenceWindow* w = form.SequenceWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->SetSteps({{500, 100, true, 10, -1}});
    std::vector<QWidget*> expected;
    for (QWidget* c : std::initializer_list<QWidget*>{
             w->NewButton, w->AddButton, w->RemoveButton, w->UpButton, w->DownButton,
             w->RampButton, w->UndoButton, w->LoadButton, w->SaveButton, w->RepeatSpin,
             w->ForeverCheck, w->AtEndCombo, w->LogCheck, w->RunButton, w->RunFromButton, w->PauseButton,
             w->NextButton, w->StopButton, w->ExportRunButton})
        if (c->isEnabled())
            expected.push_back(c);
    w->StepTable->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        // A spin box's or list's edit field stands for the box.
        while (f && f->parentWidget() != w && f->parentWidget())
            f = f->parentWidget();
        visited.push_back(f);
    }
    EXPECT_EQ(visited, expected);
}
