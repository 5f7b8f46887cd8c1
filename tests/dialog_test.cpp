// The port dialog: its lists, what OK writes into the port, and the port listing.
#include "link/portlist.h"
#include "tests/helpers.h"
#include "ui/comsetup.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Drives the port dialog with clicks, keys and list selections, and checks what reaches the port
// object and what the dialog shows afterwards. The fixture owns a port, a list of port names and
// the dialog, which works on that same port. A test sets up the port and the names first and then
// calls Create, since the dialog picks its selections from them when its lists are filled. The
// port list tests need no dialog: they check sorting, trimming and the folder of virtual ports in
// temporary directories.
struct Dialog : testing::Test {
    TComPort port;
    std::vector<std::string> names{"COM1", "COM10", "COM2"};
    std::unique_ptr<TComSetup> dialog;

    void Create()
    {
        // The dialog keeps working on this port by address. The port is declared before the dialog
        // and so is destroyed after it.
        dialog = std::make_unique<TComSetup>(&port);
        // The names are read through the fixture at each call, so a test can change them later and
        // see the change at the next listing. It also keeps the real ports of the machine out of
        // the results.
        dialog->ListPorts = [this] { return names; };
        dialog->updateLists();
    }
    // Reads the text in the edit field, which is empty when no entry is selected.
    std::string ShownPort() const { return dialog->PortComboBox->currentText().toStdString(); }
    std::string ShownBaud() const { return dialog->BaudrateComboBox->currentText().toStdString(); }
};
} // namespace

TEST(PortList, SortedAsTextIgnoringCase)
{
    std::vector<std::string> names{"COM2", "com3", "COM10", "/dev/ttyUSB0", "COM1", "/dev/ttyACM0"};
    SortPortNames(names);
    // Plain text order puts COM10 before COM2, because '1' sorts before '2'; the numbers are not
    // compared as numbers.
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "COM1", "COM10",
                                               "COM2", "com3"}));
    // The explicit lengths keep the NUL bytes in the strings. A list entry ends at the first NUL,
    // while trimming takes blanks and control characters from both ends.
    EXPECT_EQ(PortListEntry(std::string("COM3\0\0", 6)), "COM3");
    EXPECT_EQ(TrimPortName(std::string(" COM3\t\0", 7)), "COM3");
}

TEST(PortList, VirtualPortsOnlyFromATrustedFolder)
{
    TempDir dir;
    const std::string folder = dir.File("virtual-serial");
    mkdir(folder.c_str(), 0700);
    ASSERT_EQ(symlink("/dev/pts/999", (folder + "/sim-a").c_str()), 0);
    // Links are listed under their own paths, whatever they point to; the plain file written next
    // is left out.
    ASSERT_EQ(symlink("/dev/null", (folder + "/sim-b").c_str()), 0);
    WriteFile(folder + "/notes.txt", "not a port");
    auto listed = ListVirtualPorts(folder);
    // A directory is read in no fixed order, so the result is sorted before the comparison.
    SortPortNames(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{folder + "/sim-a", folder + "/sim-b"}));
    chmod(folder.c_str(), 0770); // others may write into it: not trusted
    EXPECT_TRUE(ListVirtualPorts(folder).empty());
    // The mode goes back to 0700 so that the next check can fail for one reason only: the folder
    // is reached through a symbolic link.
    chmod(folder.c_str(), 0700);
    const std::string viaLink = dir.File("link-to-folder");
    ASSERT_EQ(symlink(folder.c_str(), viaLink.c_str()), 0);
    EXPECT_TRUE(ListVirtualPorts(viaLink).empty());
    EXPECT_TRUE(ListVirtualPorts(dir.File("missing")).empty());
}

TEST(PortList, VirtualFolderFollowsTheRuntimeDirectory)
{
    const char* old = getenv("XDG_RUNTIME_DIR");
    // Copied before the variable changes, since setenv and unsetenv may invalidate the pointer
    // that getenv returned.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(VirtualSerialDir(), "/run/user/1000/virtual-serial");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(VirtualSerialDir(), "/tmp/virtual-serial-" + std::to_string(getuid()));
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(Dialog, Design)
{
    Create();
    EXPECT_EQ(dialog->windowTitle(), "Setup Com-Port");
    EXPECT_EQ(dialog->pos(), QPoint(806, 272));
    EXPECT_EQ(dialog->GroupBox1->geometry(), QRect(8, 8, 201, 121));
    EXPECT_EQ(dialog->PortComboBox->geometry(), QRect(64, 24, 120, 21));
    EXPECT_EQ(dialog->BaudrateComboBox->geometry(), QRect(64, 64, 120, 21));
    EXPECT_EQ(dialog->Button1->geometry(), QRect(72, 136, 65, 25));
    EXPECT_EQ(dialog->Button2->geometry(), QRect(144, 136, 65, 25));
    EXPECT_EQ(dialog->Button1->text(), "OK");
    EXPECT_EQ(dialog->Button2->text(), "Cancel");
    QStringList bauds;
    for (int i = 0; i < dialog->BaudrateComboBox->count(); ++i)
        bauds << dialog->BaudrateComboBox->itemText(i);
    // The leading spaces are part of the entries, so a lookup by text must include them. Other
    // tests select by position in this order: 4 is 115200 and 6 is 9600.
    EXPECT_EQ(bauds, QStringList({"3000000", "1000000", "   921600", "   230400", "   115200",
                                  "    19200", "      9600"}));
    dialog->show();
    // Outer, frame included, at the designed place; on a screen too small for
    // it (the test's), moved inside.
    const QRect area = dialog->screen()->availableGeometry();
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(228, 196));
    if (area.contains(QRect(806, 272, 229, 212)))
        EXPECT_EQ(dialog->frameGeometry().topLeft(), QPoint(806, 272));
    else
        EXPECT_TRUE(area.contains(dialog->frameGeometry()));
    for (QPushButton* button : {dialog->Button1, dialog->Button2})
        EXPECT_TRUE(dialog->rect().contains(button->geometry())) << button->text().toStdString();
}

TEST_F(Dialog, SelectsTheCurrentPortAndRate)
{
    struct Case {
        std::vector<std::string> names;
        std::string port;
        int baud;
        std::string shownPort, shownBaud;
    };
    // Names are compared without surrounding blanks but shown as listed, so " COM5\t" is selected
    // for COM5 and keeps its blanks on screen. A rate outside the list, such as 1234, leaves the
    // rate field empty.
    const Case cases[] = {
        {{"COM1", "COM10", "COM2"}, "COM1", 9600, "COM1", "      9600"},
        {{"COM1", "COM2"}, "COM7", 115200, "", "   115200"},              // unplugged: nothing
        {{"COM3"}, "com3", 3000000, "", "3000000"},                       // case counts
        {{std::string("COM3\0\0", 6), "COM4"}, "COM3", 1234, "COM3", ""}, // NUL cut, trimmed match
        {{" COM5\t"}, "COM5", 19200, " COM5\t", "    19200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        names = c.names;
        port.setPort(c.port);
        port.setCustomBaudRate(c.baud);
        // Comes after the port is set, because filling the lists is what selects the entries. It
        // also replaces the dialog of the previous case.
        Create();
        EXPECT_EQ(ShownPort(), c.shownPort);
        EXPECT_EQ(ShownBaud(), c.shownBaud);
    }
}

TEST_F(Dialog, ListingFailureShowsNoPorts)
{
    Create();
    dialog->ListPorts = []() -> std::vector<std::string> { throw std::runtime_error("no list"); };
    // The list held three names before this call. The exception must stay inside updateLists, and
    // the old entries must not survive it.
    dialog->updateLists();
    EXPECT_EQ(dialog->PortComboBox->count(), 0);
}

TEST_F(Dialog, OkWritesThePortAndCancelDoesNot)
{
    Create();
    dialog->show();
    dialog->PortComboBox->setCurrentIndex(2);
    dialog->BaudrateComboBox->setCurrentIndex(4);
    // Changes the text only; the selected entry stays at index 2, COM2, and that is what OK
    // writes.
    dialog->PortComboBox->setEditText("typed text is never read");
    dialog->Button1->click();
    EXPECT_EQ(dialog->result(), TComSetup::mrOk);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(port.Port(), "COM2");
    EXPECT_EQ(port.CustomBaudRate(), 115200);
    EXPECT_EQ(port.BaudRate(), brCustom);

    dialog->show(); // every opening shows the port's settings again
    EXPECT_EQ(ShownPort(), "COM2");
    EXPECT_EQ(ShownBaud(), "   115200");
    // Selects COM1 so that Cancel has a change to discard; without it, the checks for COM2 below
    // would prove nothing.
    dialog->PortComboBox->setCurrentIndex(0);
    dialog->Button2->click();
    EXPECT_EQ(dialog->result(), TComSetup::mrCancel);
    EXPECT_EQ(port.Port(), "COM2");
    dialog->show();
    EXPECT_EQ(ShownPort(), "COM2");
    dialog->close(); // the close box is Cancel
    EXPECT_EQ(dialog->result(), TComSetup::mrCancel);
}

TEST_F(Dialog, ModalResultsThroughExec)
{
    Create();
    BoxWatcher watcher;
    // exec() does not return until the dialog closes, so the click has to come from inside its
    // event loop.
    watcher.onDialog = [](QWidget* w) { static_cast<TComSetup*>(w)->Button1->click(); };
    EXPECT_EQ(dialog->exec(), TComSetup::mrOk);
    watcher.onDialog = [](QWidget* w) { static_cast<TComSetup*>(w)->Button2->click(); };
    EXPECT_EQ(dialog->exec(), TComSetup::mrCancel);
}

TEST_F(Dialog, OkFailingLeavesTheDialogOpen)
{
    // No rate selected: the port is already set, then the rate fails.
    port.setCustomBaudRate(1234);
    Create();
    dialog->show();
    dialog->PortComboBox->setCurrentIndex(1);
    BoxWatcher watcher;
    dialog->Button1->click();
    // Waiting alone does not fail the test, so the number of boxes is asserted afterwards, before
    // any result is read.
    WaitUntil([&] { return !watcher.boxes.empty(); });
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(dialog->isVisible());
    // The port name is written before the rate and is not rolled back, so the port ends up with
    // the new name and the old rate.
    EXPECT_EQ(port.Port(), "COM10");
    EXPECT_EQ(port.CustomBaudRate(), 1234);

    // An open port and a new one that cannot be opened: closed under the new name.
    PtyPeer peer;
    port.setPort(peer.SlavePath());
    port.Open();
    names = {peer.SlavePath(), "/nonexistent/ttyX"};
    dialog->updateLists();
    dialog->PortComboBox->setCurrentIndex(1);
    // Index 6 is 9600, a valid rate, so this second failure can come only from opening the port.
    dialog->BaudrateComboBox->setCurrentIndex(6);
    dialog->Button1->click();
    WaitUntil([&] { return watcher.boxes.size() == 2; });
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Port(), "/nonexistent/ttyX");

    // No port selected at all: the name becomes empty and OK goes through.
    dialog->PortComboBox->setCurrentIndex(-1);
    dialog->Button1->click();
    EXPECT_EQ(port.Port(), "");
    EXPECT_EQ(dialog->result(), TComSetup::mrOk);
}

TEST_F(Dialog, EveryOpeningListsThePortsAgain)
{
    Create();
    dialog->show();
    EXPECT_EQ(dialog->PortComboBox->count(), 3);
    dialog->Button2->click();
    names.push_back("COM9"); // an adapter plugged in meanwhile
    dialog->show();
    EXPECT_EQ(dialog->PortComboBox->count(), 4);
    EXPECT_EQ(dialog->PortComboBox->itemText(3), "COM9");
}

TEST_F(Dialog, TypedTextIsNeverRead)
{
    // Real keys into either edit field, then Enter, which presses OK: only the
    // selected entries count, whatever the text says and however it is spelt.
    struct Case {
        bool portField;
        const char* typed;
    };
    names = {"COM1", "COM3"};
    port.setPort("COM1");
    Create();
    // Each typed text spells a real entry or a variant of one, so a dialog that looked up the text
    // could change the port or the rate. COM1 and 9600 must survive all four rounds.
    for (const Case& c : {Case{true, "com3"}, Case{true, "COM3"}, Case{false, "3000000"},
                          Case{false, "   115200"}}) {
        SCOPED_TRACE(c.typed);
        dialog->show();
        dialog->activateWindow();
        // Key focus needs an active window, and activation is asynchronous, so the test waits for
        // it before sending keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        QComboBox* box = c.portField ? dialog->PortComboBox : dialog->BaudrateComboBox;
        QLineEdit* edit = box->lineEdit();
        edit->setFocus();
        // Selects the whole text so that the typed keys replace it and are not added to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        // Proves that the keys reached the field; otherwise the unchanged port below could simply
        // mean that nothing was typed.
        EXPECT_EQ(edit->text(), c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), TComSetup::mrOk);
        EXPECT_EQ(port.Port(), "COM1");
        EXPECT_EQ(port.CustomBaudRate(), 9600);
    }
}

TEST_F(Dialog, PortNamesKeepTheirBytes)
{
    // A virtual port whose link name is not valid UTF-8: listed, picked, opened
    // and kept under the very same bytes.
    TempDir dir;
    PtyPeer peer;
    // A lone 0xE9 byte is invalid in UTF-8. A round trip through QString would replace it, and the
    // resulting name would no longer match the link.
    const std::string link = dir.File("sim-caf\xe9");
    ASSERT_EQ(symlink(peer.SlavePath().c_str(), link.c_str()), 0);
    names = {"COM1", link};
    Create();
    dialog->show();
    dialog->PortComboBox->setCurrentIndex(1);
    dialog->Button1->click();
    EXPECT_EQ(port.Port(), link);
    // Opening through the stored name shows that it still leads to the link on disk. The pty peer
    // stays alive meanwhile, so the link has a target.
    port.Open();
    EXPECT_TRUE(port.Connected());
    port.Close();
    dialog->show(); // and the next opening selects it again
    EXPECT_EQ(dialog->PortComboBox->currentIndex(), 1);
}

TEST_F(Dialog, LongPortNamesCanBeToldApart)
{
    // Two adapters of one make: their names differ only at the very end.
    const std::string stem = "/dev/serial/by-id/usb-Nuvoton_USB_Virtual_COM_00200000000";
    names = {stem + "1-if00", stem + "2-if00", "COM1"};
    port.setPort(names[0]);
    Create();
    dialog->show();
    // Renders the field to an image, because its text would be the full name even if the visible
    // part were the same for both adapters.
    auto field = [&](int index) {
        dialog->PortComboBox->setCurrentIndex(index);
        return dialog->PortComboBox->grab().toImage();
    };
    // The two calls run from left to right and leave index 1 selected, which is why the tool tip
    // below is that of names[1].
    const QImage first = field(0), second = field(1);
    EXPECT_NE(first, second); // the field shows the end, where they differ
    EXPECT_EQ(dialog->PortComboBox->toolTip().toStdString(), names[1]); // the whole name
    EXPECT_EQ(dialog->PortComboBox->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              names[0]);
    const QFontMetrics metrics(dialog->PortComboBox->view()->font());
    const int longest = metrics.horizontalAdvance(QString::fromStdString(names[0]));
    EXPECT_GE(dialog->PortComboBox->view()->minimumWidth(), longest); // the list shows it whole
    // The widening for long names is bounded by the screen, so the list cannot grow wider than the
    // space available.
    EXPECT_LE(dialog->PortComboBox->view()->minimumWidth(),
              dialog->screen()->availableGeometry().width());
    dialog->PortComboBox->setCurrentIndex(-1);
    // Clearing the selection must clear the tool tip too, or it would still name the previous
    // port.
    EXPECT_EQ(dialog->PortComboBox->toolTip(), "");
}
