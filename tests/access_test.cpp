// What a screen reader is told: the indicators' state in words (and on the
// buttons that switch them) only once the supply has told it, the chart's
// marks, and every field by its label.
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"
#include "ui/curvewindow.h"
#include "ui/sequencewindow.h"
#include "ui/shape.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
// A window on a supply whose status byte the test sets (0x40: output on,
// 0x20: over-current protection on).
struct Told : testing::Test {
    TempDir dir;
    std::shared_ptr<std::atomic<unsigned char>> status =
        std::make_shared<std::atomic<unsigned char>>(0x40);
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        auto fixed = FixedSupply("KORADKA3005PV2.0", "12.34", "1.500", "");
        peer = std::make_unique<PtyPeer>([fixed, s = status](const std::string& c) {
            return c == "STATUS?"   ? std::string(1, char(s->load()))
                   : c == "VOUT1?" ? std::string("12.34")
                   : c == "IOUT1?" ? std::string("1.234")
                                   : fixed(c);
        });
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
    }
    // What a screen reader hears of the output, OCP and OVP: the indicators'
    // descriptions and the "on" buttons' (the "off" ones say the same).
    std::vector<QString> Heard() const
    {
        return {form->outputShape->accessibleDescription(), form->Button3->accessibleDescription(),
                form->Button4->accessibleDescription(), form->ocpShape->accessibleDescription(),
                form->Button10->accessibleDescription(), form->ovpShape->accessibleDescription(),
                form->Button12->accessibleDescription()};
    }
};

std::vector<QString> Said(const char* output, const char* ocp, const char* ovp)
{
    auto in = [](const char* s) { return QString::fromLatin1(s); };
    return {in(output),
            QStringLiteral("Output is ") + in(output),
            QStringLiteral("Output is ") + in(output),
            in(ocp),
            QStringLiteral("Over-current protection is ") + in(ocp),
            in(ovp),
            QStringLiteral("Over-voltage protection is ") + in(ovp)};
}
} // namespace

// The gray of the output and OCP indicators at start, and a button's colour
// before any status read, are no news from the supply: "unknown" until a
// status read, the state from then on, "unknown" again after a new
// identification until the next status read.
TEST_F(Told, TheStateIsUnknownUntilTheSupplyTellsIt)
{
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<QString> heard;
    };
    const Step steps[] = {
        {"at start (gray, not read)", [] {}, Said("unknown", "unknown", "unknown")},
        {"OUTPUT on pressed, not connected", [&] { form->Button3Click(); },
         Said("unknown", "unknown", "unknown")},
        {"the first status read", [&] {
             form->Session().ComPort1.Open();
             form->Session().GetStatus();
         },
         Said("on", "off", "off")},
        {"OUTPUT off pressed: the indicator shows the request", [&] { form->Button4Click(); },
         Said("off", "off", "off")},
        {"OCP on and OVP on pressed", [&] {
             *status = 0x80 | 0x20; // what the supply then tells
             form->Button10Click();
             form->Button12Click();
         },
         Said("off", "on", "on")},
        {"a status read: OVP's bit set keeps its colour", [&] {
             form->Session().GetStatus();
         },
         Said("off", "on", "on")},
        {"a new identification", [&] { form->Session().readKorad(); }, Said("unknown", "unknown", "unknown")},
        {"the next status read", [&] {
             *status = 0x40;
             form->Session().GetStatus();
         },
         Said("on", "off", "off")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Heard(), step.heard);
    }
}

namespace {
// What the window's notifications said, oldest first.
QStringList Announced(QWidget* window)
{
    QStringList said;
    for (QLabel* note : window->findChildren<QLabel*>(QStringLiteral("Announcer")))
        said << note->accessibleName();
    return said;
}
} // namespace

// A switch the supply made itself is announced; one a button asked for, and
// the first status read, are not (the button says it, and nothing changed).
TEST_F(Told, TheSupplysOwnSwitchesAreAnnounced)
{
    form->Session().ComPort1.Open();
    form->Session().GetStatus(); // the first read: output on
    EXPECT_EQ(Announced(form.get()), QStringList());
    form->Button4Click(); // OUTPUT off, and the supply does it
    *status = 0x00;
    form->Session().GetStatus();
    EXPECT_EQ(Announced(form.get()), QStringList());
    *status = 0x40 | 0x20; // switched on elsewhere, OCP on
    form->Session().GetStatus();
    *status = 0x20; // a trip: the output off
    form->Session().GetStatus();
    EXPECT_EQ(Announced(form.get()),
              (QStringList{"Over-current protection is on", "Output is on", "Output is off"}));
    QAccessibleInterface* note =
        QAccessible::queryAccessibleInterface(form->findChild<QLabel*>(QStringLiteral("Announcer")));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->role(), QAccessible::Notification);
    EXPECT_TRUE(note->object()->isWidgetType() && static_cast<QWidget*>(note->object())->size().isEmpty());
}

// The chart tells its readings and, at once, the marks it shows.
TEST_F(Told, TheChartTellsItsMarks)
{
    struct Step {
        const char* what;
        std::function<void()> act;
        QString heard;
    };
    const QString none = QStringLiteral("No readings yet");
    const Step steps[] = {
        {"at start", [] {}, none},
        {"recording", [&] { form->StartRecording(dir.File("r.csv")); }, none + "; marked REC"},
        {"a run", [&] { form->Session().ClaimRun(QStringLiteral("SEQ 1/3")); },
         none + "; marked REC, SEQ 1/3"},
        {"its next step", [&] { form->Session().SetRunMark(QStringLiteral("SEQ 2/3")); },
         none + "; marked REC, SEQ 2/3"},
        {"the control socket", [&] { ASSERT_FALSE(form->StartRemote(0)); },
         none + "; marked REC, REMOTE, SEQ 2/3"},
        {"the run's end", [&] { form->Session().EndRun(false); }, none + "; marked REC, REMOTE"},
        {"the recording's end", [&] { form->StopRecording(); }, none + "; marked REMOTE"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(form->Image1->accessibleDescription(), step.heard);
    }
    form->Session().ComPort1.Open();
    form->Session().GetOutVoltage();
    form->Session().GetOutCurrent(); // the first reading is said at once
    EXPECT_EQ(form->Image1->accessibleDescription(),
              "Latest readings: 12.34 V, 1.234 A; marked REMOTE");
}

namespace {
QString Spoken(QWidget* w, QAccessible::Text t = QAccessible::Name)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(t) : QStringLiteral("<none>");
}
} // namespace

// Each field is named by its label, a drop-down list as well (Qt names one by
// its value here); its value stays its value.
TEST(Names, EveryFieldByItsLabel)
{
    TempDir dir;
    TForm1 form(dir.Path());
    TComSetup setup(&form.Session().ComPort1);
    form.SequenceClick();
    form.CurveClick();
    TSequenceWindow* sequence = form.SequenceWindow();
    TCurveWindow* curve = form.CurveWindow();
    setup.BaudrateComboBox->setCurrentIndex(6);
    struct Case {
        QWidget* field;
        const char* name;
        const char* value; // nullptr: not checked
    };
    const Case cases[] = {
        {setup.PortComboBox, "Port", nullptr},
        {setup.PortComboBox->lineEdit(), "Port", nullptr},
        {setup.BaudrateComboBox, "Baud rate", "      9600"},
        {setup.BaudrateComboBox->lineEdit(), "Baud rate", nullptr},
        {sequence->AtEndCombo, "At the end", "switch the output off"},
        {sequence->RepeatSpin, "Repeat", nullptr},
        {curve->SweptCombo, "Sweep", "Voltage"},
        {curve->SpacingCombo, "Spacing", "Step"},
        {curve->CurveCombo, "Curve", nullptr},
        {curve->FromSpin, "From", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Spoken(c.field), QString::fromLatin1(c.name));
        if (c.value) {
            EXPECT_EQ(Spoken(c.field, QAccessible::Value), QString::fromLatin1(c.value));
        }
    }

    // The cell being edited: its column as spoken and its step.
    sequence->SetSteps({{500, 100, true, 10, -1}, {600, 100, false, 10, -1}});
    QTableView* table = sequence->StepTable;
    sequence->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sequence));
    table->setFocus();
    table->edit(table->model()->index(1, 0));
    WaitUntil([&] { return QApplication::focusWidget() != table; });
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(editor, table);
    EXPECT_EQ(Spoken(editor), "Voltage in volts, step 2");

    // The port boxes of "Remote control..." and "Metrics...".
    for (auto click : {&TForm1::RemoteClick, &TForm1::MetricsClick}) {
        BoxWatcher watcher;
        QString heard = QStringLiteral("<no dialog>");
        watcher.onDialog = [&](QWidget* w) {
            if (auto* spin = w->findChild<QSpinBox*>(QStringLiteral("PortSpin")))
                heard = Spoken(spin);
            static_cast<QDialog*>(w)->reject();
        };
        (form.*click)();
        EXPECT_EQ(heard, "Port");
    }
}

// The Sequence window says an undo and a refused run wherever the focus is.
TEST(Announcements, AnUndoAndARefusedRunAreSaid)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.SequenceClick();
    TSequenceWindow* sequence = form.SequenceWindow();
    sequence->AddButton->click();
    sequence->AddButton->click();
    sequence->UndoButton->click();
    sequence->RunButton->click(); // not connected
    EXPECT_EQ(Announced(sequence),
              (QStringList{"Undone: 1 step",
                           "Not connected: connect to the supply first (\"COM-Setup\")."}));
}

// The I-V window's message line: its description follows its text, and each
// new message is said (here a sweep refused without a supply).
TEST(Announcements, TheCurveWindowsMessageIsSaidAndDescribed)
{
    TempDir dir;
    TForm1 form(dir.Path());
    form.CurveClick();
    TCurveWindow* curve = form.CurveWindow();
    const QString before = curve->WordLabel->text();
    curve->RunClick(); // not connected: refused
    const QString said = curve->WordLabel->text();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_NE(said, before);
    EXPECT_EQ(curve->WordLabel->accessibleDescription(), said);
    EXPECT_TRUE(Announced(curve).contains(said));
}
