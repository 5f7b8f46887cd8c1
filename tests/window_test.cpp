// The main window against its design, the output and protection buttons, and
// the memory slots.
#include "app/errorreport.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/groupbox.h"
#include "ui/outergeometry.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Drives the real main window and reads the result back from its widgets, its memory slots and the
// session's command queue. Each test builds a fresh form on its own temporary directory, and tests
// without a port use this fixture directly. Connected adds a simulated supply behind a
// pseudo-terminal, so that the bytes on the line can be checked too. Mouse events go to the
// buttons themselves, where the form's event filter sees them first. The directory is declared
// before the form, so the form is destroyed while the directory still exists.
struct Window : testing::Test {
    TempDir dir;
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(dir.Path());
    // Searches the whole tree below the form by object name, so a control inside a group box is
    // found as well. The result is null when no widget carries the name.
    QWidget* Child(const char* name)
    {
        return form->findChild<QWidget*>(QString::fromLatin1(name));
    }

    // Sends the press alone, so that a test can look at the form while the button is still held.
    // The point (10, 10) lies inside a 75 by 25 button. For the memory buttons the event filter
    // does not look at which mouse button it was.
    void Press(QWidget* b, Qt::MouseButton button = Qt::LeftButton)
    {
        SendMouse(b, QEvent::MouseButtonPress, {10, 10}, button);
    }
    void Release(QWidget* b, Qt::MouseButton button = Qt::LeftButton)
    {
        SendMouse(b, QEvent::MouseButtonRelease, {10, 10}, button);
    }
};

// A window connected to a pseudo-terminal that answers like a supply with its
// output off, polling stopped unless a test starts it.
struct Connected : Window {
    std::unique_ptr<PtyPeer> peer;
    void SetUp() override
    {
        peer = std::make_unique<PtyPeer>(FixedSupply("KORADKA3005PV2.0", "05.00", "0.100", "\x01"));
        // A new form starts with Timer3 running. It is stopped before the port is set, so that no
        // read of its own mixes with what a test sends, and so that a test can tell when a handler
        // starts it again.
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
        form->Session().readKorad();
        // Drops what readKorad() has just sent, so that a test sees only its own commands.
        peer->Clear();
    }
};
} // namespace

TEST_F(Window, ControlsStandWhereTheDesignPutsThem)
{
    struct Case {
        const char* name;
        const char* parent;
        QRect geometry; // width 0: sized to its text
        // Null for a control that has no caption to compare; the check is then skipped.
        const char* caption;
        const char* hint;
    };
    // The two spaces before "current" belong to the hint, which is compared character by
    // character. The group box and each of its buttons carry it.
    const char* preset = "select a typical voltage  or current";
    // Positions are relative to the parent. Button14 at (24, 32) in GroupBox3, itself at (24, 24),
    // stands at (48, 56) in the form.
    const Case cases[] = {
        {"GroupBox3", "Form1", {24, 24, 217, 225}, "Defaults", preset},
        {"GroupBox4", "Form1", {248, 24, 145, 225}, "PS-Control", ""},
        {"GroupBox5", "Form1", {400, 24, 113, 225}, "SW-Control", ""},
        {"Image1", "Form1", {528, 40, 500, 200}, nullptr, ""},
        {"Button7", "Form1", {952, 208, 75, 25}, "Status", ""},
        {"Memo1", "Form1", {952, 240, 73, 65}, nullptr, ""},
        {"GroupBox1", "Form1", {24, 256, 1001, 121}, "Voltage", ""},
        {"GroupBox2", "Form1", {24, 392, 1001, 121}, "Current", ""},
        {"Label5", "GroupBox1", {16, 40, 0, 0}, "coarse", ""},
        {"VoltTrackBar",
         "GroupBox1",
         {56, 28, 785, 45},
         nullptr,
         "set the voltage in 1V increments"},
        {"Label6", "GroupBox1", {16, 80, 0, 0}, "fine", ""},
        {"MilliVoltTrackBar",
         "GroupBox1",
         {56, 68, 785, 45},
         nullptr,
         "set the voltage in 10mV increments"},
        {"Label1", "GroupBox1", {856, 40, 0, 0}, "set=", ""},
        {"USetLabel", "GroupBox1", {880, 28, 0, 0}, "0 V", "the selected voltage"},
        {"Label2", "GroupBox1", {856, 72, 0, 0}, "out=", ""},
        {"UoutLabel", "GroupBox1", {880, 60, 0, 0}, "0 V", "voltage at the output terminals"},
        {"Label7", "GroupBox2", {16, 40, 0, 0}, "coarse", ""},
        {"AmpereTrackBar",
         "GroupBox2",
         {56, 28, 785, 45},
         nullptr,
         "set the current in 100 mA increments"},
        {"Label8", "GroupBox2", {16, 80, 0, 0}, "fine", ""},
        {"MilliAmpereTrackBar",
         "GroupBox2",
         {56, 68, 785, 45},
         nullptr,
         "set the current in 1 mA increments"},
        {"Label4", "GroupBox2", {856, 40, 0, 0}, "set=", ""},
        {"ISetLabel", "GroupBox2", {880, 28, 0, 0}, "0 A", "the selected current"},
        {"Label3", "GroupBox2", {856, 72, 0, 0}, "out=", ""},
        {"IOutLabel", "GroupBox2", {880, 60, 0, 0}, "0 A", "current at the output terminals"},
        {"PowerLabel", "GroupBox2", {880, 88, 0, 0}, "0 W", "momentary output power"},
        {"Button14", "GroupBox3", {24, 32, 75, 25}, "1,25 V", preset},
        {"Button15", "GroupBox3", {24, 56, 75, 25}, "3,33 V", preset},
        {"Button16", "GroupBox3", {24, 80, 75, 25}, "5 V", preset},
        {"Button17", "GroupBox3", {24, 104, 75, 25}, "9 V", preset},
        {"Button23", "GroupBox3", {24, 128, 75, 25}, "12 V", preset},
        {"Button24", "GroupBox3", {24, 152, 75, 25}, "15 V", preset},
        {"Button25", "GroupBox3", {24, 176, 75, 25}, "24 V", preset},
        {"Button6", "GroupBox3", {112, 32, 75, 25}, "100 mA", preset},
        {"Button9", "GroupBox3", {112, 56, 75, 25}, "500 mA", preset},
        {"Button18", "GroupBox3", {112, 80, 75, 25}, "1 A", preset},
        {"Button19", "GroupBox3", {112, 104, 75, 25}, "2 A", preset},
        {"Button20", "GroupBox3", {112, 128, 75, 25}, "3 A", preset},
        {"Button21", "GroupBox3", {112, 152, 75, 25}, "4 A", preset},
        {"Button22", "GroupBox3", {112, 176, 75, 25}, "5 A", preset},
        {"Button12", "GroupBox4", {24, 32, 75, 25}, "OVP on", "activate over-voltage-protection"},
        {"ovpShape", "GroupBox4", {112, 48, 20, 20}, nullptr, ""},
        {"Button13",
         "GroupBox4",
         {24, 56, 75, 25},
         "OVP off",
         "switch off the over-voltage-protection"},
        {"Button10", "GroupBox4", {24, 96, 75, 25}, "OCP on", "activate over-current-protection"},
        {"ocpShape", "GroupBox4", {112, 112, 20, 20}, nullptr, ""},
        {"Button11",
         "GroupBox4",
         {24, 120, 75, 25},
         "OCP off",
         "switch off the over-current-protection"},
        {"Button3", "GroupBox4", {24, 160, 75, 25}, "OUTPUT on", "SWITCH ON THE OUTPUT"},
        {"outputShape", "GroupBox4", {112, 176, 20, 20}, nullptr, ""},
        {"Button4", "GroupBox4", {24, 184, 75, 25}, "OUTPUT off", "SWITCH OFF THE OUTPUT"},
        {"Button1", "GroupBox5", {16, 32, 75, 25}, "COM-Setup", "select the com port"},
        {"M1Button",
         "GroupBox5",
         {16, 72, 75, 25},
         "M 1",
         "Memory 1, looong click to store short click to use"},
        {"M2Button", "GroupBox5", {16, 96, 75, 25}, "M 2", "Memory 2"},
        {"M3Button", "GroupBox5", {16, 120, 75, 25}, "M 3", "Memory 3"},
        {"M4Button", "GroupBox5", {16, 144, 75, 25}, "M 4", "Memory 4"},
        {"Button8", "GroupBox5", {16, 184, 75, 25}, "End", "close the software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = Child(c.name);
        // Ends the whole test on a missing control, because the lines below use the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        // A label takes its size from its text and font through adjustSize(), so only its top left
        // corner is fixed by the design.
        if (c.geometry.width() == 0)
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
        else
            EXPECT_EQ(w->geometry(), c.geometry);
        // A control that was never given a hint returns a null QString, which compares equal to
        // "".
        EXPECT_EQ(w->toolTip(), c.hint);
        if (!c.caption)
            continue;
        // Labels, buttons and group boxes keep their caption under different names, so the type
        // decides which one is read.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), c.caption);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), c.caption);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(box->title(), c.caption);
        }
    }
    // By the steps named in the hints, 99 fine steps of 10 mV make 0.99 V, just short of one
    // coarse volt. For the current, 99 steps of 1 mA come just short of one coarse step of 100 mA.
    EXPECT_EQ(form->VoltTrackBar->maximum(), 30);
    EXPECT_EQ(form->MilliVoltTrackBar->maximum(), 99);
    EXPECT_EQ(form->AmpereTrackBar->maximum(), 50);
    EXPECT_EQ(form->MilliAmpereTrackBar->maximum(), 99);
}

TEST_F(Window, LooksAsDesigned)
{
    // A child of a hidden window is never visible. Only with the form shown do the checks on
    // Button7 and Memo1 prove that these two are hidden themselves.
    form->show();
    EXPECT_EQ(form->windowTitle(), "Korad KA3005P V 2.0");
    // Outer, frame included; on a screen too small for the designed place (the
    // test's), moved inside it.
    const QRect designed(388, 145, 1054, 557);
    const QRect area = form->screen()->availableGeometry();
    // Only the place may give way to a small screen; the outer size must stay 1054 by 557.
    EXPECT_EQ(form->frameGeometry(), QRect(InsideArea(designed, area), designed.size()));
    EXPECT_FALSE(form->Button7->isVisible());
    EXPECT_FALSE(form->Memo1->isVisible());
    // The text given at construction stays as the first line, and the line break shows that
    // something has been appended after it already.
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith("Memo1\n"));
    EXPECT_TRUE(form->Session().Timer3.Enabled());
    EXPECT_FALSE(form->Session().Timer1.Enabled());
    EXPECT_EQ(form->Timer2.Interval(), 20);
    // The limit between a short press, which recalls a slot, and a long one, which stores into it.
    EXPECT_EQ(form->StoreTimer.Interval(), 2000);
    EXPECT_EQ(form->font().family(), "Liberation Sans");
    EXPECT_EQ(form->font().pixelSize(), 11);
    struct Readout {
        QLabel* label;
        QColor colour;
    };
    // The two set readouts follow the palette's text colour, while the three measured ones have
    // fixed colours.
    const QColor text = form->palette().color(QPalette::WindowText);
    for (const Readout& r :
         {Readout{form->USetLabel, text}, Readout{form->ISetLabel, text},
          Readout{form->UoutLabel, QColor(0, 0, 255)}, Readout{form->IOutLabel, QColor(255, 0, 0)},
          Readout{form->PowerLabel, QColor(0, 128, 128)}}) {
        SCOPED_TRACE(r.label->objectName().toStdString());
        // family() returns the name that was asked for, so this holds even where the font is not
        // installed.
        EXPECT_EQ(r.label->font().family(), "Liberation Mono");
        EXPECT_TRUE(r.label->font().bold());
        EXPECT_EQ(r.label->font().pixelSize(), 27);
        EXPECT_EQ(r.label->palette().color(QPalette::WindowText), r.colour);
    }
    EXPECT_TRUE(form->Button3->font().bold());
    EXPECT_EQ(form->Button3->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_TRUE(form->Button4->font().bold());
    // Unlike the other two indicators, this one starts in the window's background colour and turns
    // Gray only after "OVP off".
    EXPECT_EQ(form->ovpShape->Brush(), form->palette().color(QPalette::Window));
    EXPECT_EQ(form->ocpShape->Brush(), TForm1::Gray);
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Gray);
    // Every control fits in the window.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // findChildren() also returns the controls inside the group boxes. Their geometry is
        // relative to the box, so only direct children can be compared with the form's rectangle.
        if (w->parentWidget() == form.get()) {
            EXPECT_TRUE(form->rect().contains(w->geometry())) << w->objectName().toStdString();
        }
    }
}

TEST_F(Window, GroupBoxesCarryTheirCaptionInTheTopBorder)
{
    form->show();
    // The checks below read rendered pixels, and widget coordinates match image coordinates at a
    // device pixel ratio of 1.
    const QImage window = form->grab().toImage();
    const QColor background = form->palette().color(QPalette::Window);
    for (QGroupBox* box : form->findChildren<QGroupBox*>()) {
        SCOPED_TRACE(box->title().toStdString());
        const QPoint at = box->mapTo(form.get(), QPoint(0, 0));
        // The cast holds because Group() creates each box as a TGroupBox. With a caption 13 pixels
        // high, the line is expected at 13 / 2 = 6.
        const int line = static_cast<TGroupBox*>(box)->FrameTop();
        const int captionHeight = box->fontMetrics().height();
        EXPECT_EQ(line, captionHeight / 2); // through the middle of the caption
        auto pixel = [&](int x, int y) { return QColor(window.pixel(at + QPoint(x, y))); };
        // The top line runs left of the caption and far right of it, and the
        // caption interrupts it.
        EXPECT_NE(pixel(4, line), background);
        EXPECT_NE(pixel(box->width() - 4, line), background);
        // Counts the columns under the caption whose colour differs from the border line at x = 4.
        // One such column is enough, since the glyphs themselves may cover others.
        int gap = 0;
        for (int x = 10; x < 10 + box->fontMetrics().horizontalAdvance(box->title()); ++x)
            gap += pixel(x, line) != pixel(4, line);
        EXPECT_GT(gap, 0);
        // Above the line, right of the caption, lies the window's background,
        // and so does the box's inside: no darker fill.
        EXPECT_EQ(pixel(box->width() - 4, 0), background);
        EXPECT_EQ(pixel(box->width() - 3, box->height() - 4), background);
        EXPECT_EQ(pixel(4, captionHeight + 3), background);
    }
}

TEST_F(Window, LabelsGrowToTheRightWithTheirText)
{
    const QRect before = form->UoutLabel->geometry();
    form->UoutLabel->setText("12.34 V");
    // setText() does not resize a label that is in no layout, so the two calls belong together, as
    // in SetCaption().
    form->UoutLabel->adjustSize();
    EXPECT_EQ(form->UoutLabel->pos(), before.topLeft());
    EXPECT_GT(form->UoutLabel->width(), before.width());
}

TEST_F(Window, ButtonsWithoutAPortColourAndSendNothing)
{
    struct Case {
        QPushButton* button;
        TShape* shape;
        QColor colour;
    };
    // Each "on" row comes before its "off" row. The output and OCP indicators start Gray, so the
    // check for Gray proves something only after the click before it has turned them Red.
    const Case cases[] = {{form->Button3, form->outputShape, TForm1::Red},
                          {form->Button4, form->outputShape, TForm1::Gray},
                          {form->Button10, form->ocpShape, TForm1::Red},
                          {form->Button11, form->ocpShape, TForm1::Gray},
                          {form->Button12, form->ovpShape, TForm1::Red},
                          {form->Button13, form->ovpShape, TForm1::Gray}};
    for (const Case& c : cases) {
        c.button->click();
        EXPECT_EQ(c.shape->Brush(), c.colour) << c.button->text().toStdString();
        EXPECT_TRUE(form->Session().nextCommand1.empty());
    }
}

TEST_F(Connected, ButtonsQueueWhilePolling)
{
    // With Timer1 running, a click queues its command instead of sending it.
    form->Session().Timer1.setEnabled(true);
    form->Button3->click();
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red); // at once
    form->Button11->click();
    form->Button12->click();
    // Three clicks, two places: the first command keeps the first place and the last one holds the
    // second, so the command of Button11 stands in neither. The indicators still follow all three
    // clicks.
    EXPECT_EQ(form->Session().nextCommand1, "OUT1");
    EXPECT_EQ(form->Session().nextCommand2, "OVP1");
    EXPECT_EQ(form->ocpShape->Brush(), TForm1::Gray);
    EXPECT_EQ(form->ovpShape->Brush(), TForm1::Red);
    EXPECT_EQ(peer->Received(), "");
    form->Session().Timer1Timer(); // the status read shows the supply's own state: output off
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Gray);
}

TEST_F(Connected, ButtonColourStaysWhenSentAtOnce)
{
    // With Timer1 stopped, the click sends its command at once and reads the status after it. That
    // answer says output off, so Red remains only because the button's colour is set last.
    form->Session().Timer1.setEnabled(false);
    form->Button3->click(); // sent, then the status (output off), then the button's colour
    EXPECT_EQ(peer->Commands(), (std::vector<std::string>{"OUT1", "STATUS?"}));
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red);
}

TEST_F(Window, EndClosesLikeTheFrame)
{
    // Without this the form would be invisible anyway and the check after the click would prove
    // nothing. A failed save makes closeEvent() ignore the close, so a window that is gone has
    // also written its settings.
    form->show();
    form->Button8->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(std::filesystem::exists(dir.File("initfile.txt")));
}

TEST_F(Connected, ShortPressRecallsVoltageThenCurrent)
{
    // Keeps the recalled commands in the queue, where the test can read them in order.
    form->Session().Timer1.setEnabled(true);
    // The index is the slot number, 1 to 4.
    form->storeVolt[3] = "12.34";
    form->storeAmpere[3] = "1.234";
    Press(form->M3Button);
    EXPECT_TRUE(form->StoreTimer.Enabled());
    Release(form->M3Button);
    EXPECT_FALSE(form->StoreTimer.Enabled());
    EXPECT_EQ(form->Session().nextCommand1, "VSET1:12.34");
    EXPECT_EQ(form->Session().nextCommand2, "ISET1:1.234");
    // SetUp() stopped this timer, so it was the recall that started it.
    EXPECT_TRUE(form->Session().Timer3.Enabled());
}

TEST_F(Connected, RecallSendsOnlyValuesInTheSetPointLayout)
{
    struct Case {
        // The last two are the commands expected in the first and second place of the queue.
        std::string volts, amps, first, second;
    };
    // A voltage must look like "12.34" and a current like "1.234". Each half is judged alone, and
    // when the voltage is dropped, the current moves up to the first place. "12.3" is one digit
    // short and "1.2345" one too long, so that row sends nothing.
    const Case cases[] = {
        {"", "1.234", "ISET1:1.234", ""}, // an empty slot half: no bare "VSET1:"
        {"12.34", "", "VSET1:12.34", ""},  {"", "", "", ""}, {"12.3", "1.2345", "", ""},
        {"12.34;OUT1", "1.234\r", "", ""}, // from a hand-edited settings file
    };
    form->Session().Timer1.setEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volts + "/" + c.amps);
        // A command left by the row before would otherwise occupy a place or pass for this row's
        // result.
        form->Session().nextCommand1.clear();
        form->Session().nextCommand2.clear();
        form->storeVolt[1] = c.volts;
        form->storeAmpere[1] = c.amps;
        // Stopped again for each row, so that the check at the end proves this recall started it.
        form->Session().Timer3.setEnabled(false);
        Press(form->M1Button);
        Release(form->M1Button);
        EXPECT_EQ(form->Session().nextCommand1, c.first);
        EXPECT_EQ(form->Session().nextCommand2, c.second);
        EXPECT_TRUE(form->Session().Timer3.Enabled()); // the read-back follows every recall
    }
}

TEST_F(Connected, LongPressStoresWhileHeldAndSendsNothing)
{
    form->Session().Timer1.setEnabled(true);
    form->Session().Timer3Timer(); // set-point texts as the supply reports them
    Press(form->M2Button, Qt::RightButton);
    // Waits out the real two seconds; the timer stops itself once it has fired.
    WaitUntil([&] { return !form->StoreTimer.Enabled(); });
    EXPECT_EQ(form->M2Button->text(), "05.00/0.100"); // still held
    // Storing rewrites the captions of the other slots too: an empty slot reads "M1", without the
    // space of the designed "M 1".
    EXPECT_EQ(form->M1Button->text(), "M1");
    EXPECT_EQ(form->storeVolt[2], "05.00");
    EXPECT_EQ(form->storeAmpere[2], "0.100");
    Release(form->M2Button, Qt::RightButton);
    // The expiry has used up this press, so letting go must not recall what was just stored.
    EXPECT_TRUE(form->Session().nextCommand1.empty());
    EXPECT_FALSE(form->recallPending);
    Press(form->M2Button, Qt::MiddleButton); // a new press counts as short again
    Release(form->M2Button, Qt::MiddleButton);
    EXPECT_EQ(form->Session().nextCommand1, "VSET1:05.00");
}

TEST_F(Window, LongPressWithEmptyTextsEmptiesTheSlot)
{
    form->storeVolt[4] = "12.34";
    form->storeAmpere[4] = "1.234";
    // No supply has reported set-point texts here, so the long press stores empty ones over the
    // old values instead of keeping them.
    Press(form->M4Button);
    form->StoreTimerTimer(); // the expiry, without waiting two seconds
    EXPECT_EQ(form->storeVolt[4], "");
    EXPECT_EQ(form->M4Button->text(), "M4");
    Release(form->M4Button);
}

TEST_F(Connected, ReleaseActsOnTheLastPressedSlot)
{
    form->Session().Timer1.setEnabled(true);
    form->storeVolt[1] = "01.00";
    form->storeAmpere[1] = "0.010";
    Release(form->M1Button); // before any press: nothing
    EXPECT_TRUE(form->Session().nextCommand1.empty());
    Press(form->M1Button);
    // The slot is the one remembered from the press, not the one under the release. Slot 4 holds
    // nothing, so the queued voltage can only come from slot 1.
    Release(form->M4Button);
    EXPECT_EQ(form->Session().nextCommand1, "VSET1:01.00");
}

TEST_F(Window, CaptionsFollowTheSlots)
{
    // Slot 2 lacks its current and slot 3 its voltage; a slot missing either half shows its plain
    // name.
    form->storeVolt = {"", "12.34", "12.34", "", "a&b"};
    form->storeAmpere = {"", "1.234", "", "1.234", "c"};
    form->UpdateStoreLabels();
    EXPECT_EQ(form->M1Button->text(), "12.34/1.234");
    EXPECT_EQ(form->M2Button->text(), "M2");
    EXPECT_EQ(form->M3Button->text(), "M3");
    EXPECT_EQ(form->M4Button->text(), "a&&b/c"); // shown as written, not as a shortcut
}

TEST_F(Window, TooltipsAndMessageBoxesFitTheWindow)
{
    EXPECT_EQ(QToolTip::font(), form->font());
    for (const char* title : {"OOPS", "Korad KA3005P", "A rather long title for a short text"}) {
        SCOPED_TRACE(title);
        int width = 0;
        // ShowMessageBox() returns only when the box is closed, so a timer running inside the
        // box's own event loop has to measure it and press Ok.
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The width must be read before the click, which closes the box.
                width = box->width();
                box->button(QMessageBox::Ok)->click();
            }
        });
        reader.start(10);
        // The text is a single letter, so only the title can make the box wide.
        ShowMessageBox(form.get(), QString::fromLatin1(title), "x", QMessageBox::Warning);
        QFont bold = QApplication::font("QMessageBox");
        bold.setBold(true);
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title)) + 100);
    }
}
