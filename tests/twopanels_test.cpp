// Two supplies on one bench, a panel for each: the name of a port's settings
// file, the lock by which the first panel holds initfile.txt, a port that one
// panel holds refused to another, and panels side by side against simulated
// supplies (one given its port, one that picks it in the port dialog).
#include "link/comport.h"
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "settings/portfile.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/comsetup.h"

#include <QAccessible>
#include <QDate>
#include <QLocale>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}
} // namespace

// Every port name gives one file of the settings folder, and two names give
// two files unless they name one device ("ttyUSB0" is "/dev/ttyUSB0").
TEST(PortFile, EveryPortGetsAFileOfItsOwnInTheFolder)
{
    struct Case {
        std::string port, file;
    };
    const Case cases[] = {
        {"ttyUSB0", "initfile-ttyUSB0.txt"},
        {"/dev/ttyUSB0", "initfile-ttyUSB0.txt"},
        {"/dev/ttyACM1", "initfile-ttyACM1.txt"},
        {"/dev/serial/by-id/usb-x", "initfile-serial%2Fby-id%2Fusb-x.txt"},
        {"/run/user/1000/virtual-serial/ka3005p-sim",
         "initfile-%2Frun%2Fuser%2F1000%2Fvirtual-serial%2Fka3005p-sim.txt"},
        {"a%b", "initfile-a%25b.txt"},
        {"a/b", "initfile-a%2Fb.txt"},
        {"a%2Fb", "initfile-a%252Fb.txt"}, // not the file of a/b
        {"..", "initfile-...txt"},
        {".", "initfile-..txt"},
        {"../../etc/passwd", "initfile-..%2F..%2Fetc%2Fpasswd.txt"},
        {"/dev/../etc/passwd", "initfile-..%2Fetc%2Fpasswd.txt"},
        {"dev/ttyS0", "initfile-dev%2FttyS0.txt"},      // only a leading "/dev/" goes
        {"/dev/dev/ttyS0", "initfile-dev%2FttyS0.txt"}, // /dev/dev/ttyS0 is dev/ttyS0 in /dev
        {"COM3", "initfile-COM3.txt"},
        {"caf\xe9 port", "initfile-caf\xe9 port.txt"}, // bytes as they are
    };
    TempDir dir;
    std::set<std::string> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string name = PortFileName(c.port);
        EXPECT_EQ(name, c.file);
        EXPECT_EQ(name.find('/'), std::string::npos);
        // Saved through the one writer, it lands in the folder itself.
        ASSERT_TRUE(ReplaceFile(dir.File(name), "x\r\n"));
        EXPECT_TRUE(Entries(dir.Path()).count(name));
        files.insert(name);
    }
    EXPECT_EQ(Entries(dir.Path()), files);         // nothing went anywhere else
    EXPECT_EQ(files.size(), std::size(cases) - 2); // the two pairs that name one device
    EXPECT_EQ(PortFileKey("/dev/ttyUSB0"), "ttyUSB0");
}

// One panel of a settings folder holds its lock; the next is told so, and
// the lock is free again once the holder is gone. Another folder is another
// bench's.
TEST(SettingsLock, OnePanelHoldsTheFolder)
{
    TempDir dir, other;
    {
        TSettingsLock first(dir.Path());
        EXPECT_EQ(first.Get(), TSettingsLock::State::Held);
        TSettingsLock second(dir.Path());
        EXPECT_EQ(second.Get(), TSettingsLock::State::Busy);
        TSettingsLock elsewhere(other.Path());
        EXPECT_EQ(elsewhere.Get(), TSettingsLock::State::Held);
    }
    TSettingsLock again(dir.Path());
    EXPECT_EQ(again.Get(), TSettingsLock::State::Held);
    EXPECT_TRUE(fs::is_regular_file(dir.File(InitLockName)));
}

// A panel that is killed leaves no lock behind: the system lifts it with
// the process, whatever way it ends.
TEST(SettingsLock, GoesWithTheProcess)
{
    TempDir dir;
    const std::string path = dir.File(InitLockName);
    for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t panel = fork();
        ASSERT_GE(panel, 0);
        if (panel == 0) { // only calls that are safe after fork
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
                _exit(1);
            (void)!write(ready[1], "x", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(TSettingsLock(dir.Path()).Get(), TSettingsLock::State::Busy);
        kill(panel, signal);
        waitpid(panel, nullptr, 0);
        EXPECT_EQ(TSettingsLock(dir.Path()).Get(), TSettingsLock::State::Held);
    }
}

// Where the lock file cannot be used, the folder itself is locked: two
// panels still exclude each other, nothing blocks, and no link is followed.
TEST(SettingsLock, OddPlaces)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> make;
        std::string folder; // below the temporary folder
        TSettingsLock::State state;
        bool exclusive;
    };
    const Case cases[] = {
        {"no folder yet (a first start)", [](const std::string&) {}, "home/.config/K/",
         TSettingsLock::State::Held, true},
        {"a folder in the lock file's place",
         [](const std::string& f) { fs::create_directories(f + InitLockName); }, "d/",
         TSettingsLock::State::Held, true},
        {"a link in its place",
         [](const std::string& f) {
             fs::create_directories(f);
             fs::create_symlink(f + "target", f + InitLockName);
         },
         "l/", TSettingsLock::State::Held, true},
        {"a FIFO in its place",
         [](const std::string& f) {
             fs::create_directories(f);
             mkfifo((f + InitLockName).c_str(), 0600);
         },
         "p/", TSettingsLock::State::Held, true},
        {"a folder that cannot be made",
         [](const std::string& f) { WriteFile(f.substr(0, f.size() - 3), "a file"); }, "x/y/",
         TSettingsLock::State::Unavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir.File(c.folder);
        c.make(folder);
        TSettingsLock first(folder);
        EXPECT_EQ(first.Get(), c.state);
        if (c.exclusive) {
            EXPECT_EQ(TSettingsLock(folder).Get(), TSettingsLock::State::Busy);
        }
        EXPECT_FALSE(fs::exists(folder + "target")); // the link leads nowhere new
    }
    TempDir dir;
    EXPECT_EQ(TSettingsLock(dir.File("home/.config/K/")).Get(), TSettingsLock::State::Held);
    EXPECT_EQ(fs::status(dir.File("home/.config/K/")).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

// A port that one panel holds is refused to another, under its own name and
// through a link to it (root too: the lock is not the terminal's exclusive
// mode), before the second could touch its line; once it is closed, the
// other panel may open it.
TEST(PortLock, APortInUseIsRefused)
{
    PtyPeer peer;
    TempDir dir;
    const std::string link = dir.File("link-to-port");
    fs::create_symlink(peer.SlavePath(), link);
    TComPort first, second;
    first.setPort(peer.SlavePath());
    first.setCustomBaudRate(19200);
    first.setBaudRate(brCustom);
    first.Open();
    ASSERT_TRUE(first.Connected());
    for (const std::string& name : {peer.SlavePath(), link}) {
        SCOPED_TRACE(name);
        second.setPort(name);
        EXPECT_THROW(second.Open(), EComPort);
        EXPECT_FALSE(second.Connected());
    }
    // The first panel's line is as it set it: the refused open changed nothing.
    const int probe = open(peer.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(probe, &line), 0);
    close(probe);
    EXPECT_EQ(cfgetospeed(&line), speed_t(B19200));
    EXPECT_TRUE(first.Connected());
    first.Close();
    second.Open();
    EXPECT_TRUE(second.Connected());
    second.Close();
}

namespace {
// The date of the file's first line, as the writer put it there.
std::string HeaderDate(const std::string& file)
{
    const std::string header = InitHeader;
    const std::size_t end = file.find("\r\n");
    return file.rfind(header, 0) == 0 && end != std::string::npos
               ? file.substr(header.size(), end - header.size())
               : std::string();
}

// A panel as main() makes it: its window, its port dialog, shown.
struct Panel {
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TComSetup> dialog;
    Panel(const PanelStart& start, const std::string& folder)
        : form(std::make_unique<TForm1>(start, folder)),
          dialog(std::make_unique<TComSetup>(&form->Session().ComPort1))
    {
        form->ComSetup = dialog.get();
        form->show();
    }
    ~Panel()
    {
        dialog.reset();
        form.reset();
    }
    TSupply& Session() { return form->Session(); }
    bool Polling() { return Session().Timer1.Enabled() && Session().ComPort1.Connected(); }
    QString AccessibleName()
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(form.get());
        return face ? face->text(QAccessible::Name) : QString();
    }
};

// A bench: simulated supplies published in a private runtime folder, the
// panels' folder with a settings file from an earlier day, and a user who
// picks `pick` in whichever port dialog opens (Cancel when it is empty).
struct Bench : testing::Test {
    RuntimeDir runtime;
    TempDir app;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::unique_ptr<BoxWatcher> watcher;
    std::string pick;
    int dialogs = 0;
    std::string earlier; // initfile.txt as the panels found it

    void SetUp() override
    {
        InitSettings settings;
        settings.formLeft = 100;
        settings.formTop = 120;
        settings.comPort = "/dev/ttyS7";
        settings.storeVolt[1] = "01.00";
        settings.storeAmpere[1] = "0.100";
        earlier = InitFileText(settings, "1.1.26");
        WriteFile(app.File(InitFileName), earlier);
        watcher = std::make_unique<BoxWatcher>();
        watcher->onDialog = [this](QWidget* w) {
            auto* d = qobject_cast<TComSetup*>(w);
            if (!d)
                return;
            ++dialogs;
            if (pick.empty()) {
                d->Button2->click();
                return;
            }
            d->PortComboBox->setCurrentIndex(
                d->PortComboBox->findData(QByteArray::fromStdString(pick)));
            d->Button1->click();
        };
    }
    void TearDown() override { watcher.reset(); }
    SimProcess& Sim(const std::string& name)
    {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"},
                                                    runtime.Path() + "virtual-serial/" + name));
        return *sims.back();
    }
    // A long press on a memory button, held until the slot has stored.
    static void Store(QPushButton* button)
    {
        const QString before = button->text();
        SendMouse(button, QEvent::MouseButtonPress);
        EXPECT_TRUE(WaitUntil([&] { return button->text() != before; }));
        SendMouse(button, QEvent::MouseButtonRelease);
    }
    static std::vector<std::string> Commands(SimProcess& sim, std::size_t n)
    {
        std::vector<std::string> rx = sim.LogLines("RX");
        rx.resize(std::min(rx.size(), n));
        return rx;
    }
};
} // namespace

// The first panel holds initfile.txt as a panel alone does; a panel given a
// port connects to it at start with the same bytes at the same pace as one
// connected by hand, and keeps its settings in that port's file, starting
// from initfile.txt's; a third panel, started while the first runs, finds a
// port in use refused, connects to a free one through the dialog and keeps
// that port's file. Titles say the port; initfile.txt is the first panel's.
TEST_F(Bench, ThreePanelsThreeSupplies)
{
    SimProcess& simA = Sim("supply-a");
    SimProcess& simB = Sim("supply-b");
    SimProcess& simC = Sim("supply-c");
    const std::string fileB = app.File(PortFileName(simB.Link()));
    const std::string fileC = app.File(PortFileName(simC.Link()));
    WriteFile(fileC, InitFileText(
                         [] {
                             InitSettings s;
                             s.storeVolt[2] = "05.00";
                             s.storeAmpere[2] = "0.500";
                             return s;
                         }(),
                         "2.2.26"));

    // The first panel, by hand through its port dialog.
    pick = simA.Link();
    Panel first(PanelStart{{}, true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return first.Polling(); }));
    EXPECT_FALSE(first.form->PerPort());
    EXPECT_EQ(first.form->windowTitle(), "KORADKA3005PV2.0");
    EXPECT_EQ(first.form->M1Button->text(), "01.00/0.100");

    // The second, given its port: no dialog.
    const int dialogsBefore = dialogs;
    Panel second(PanelStart{simB.Link(), true}, app.Path());
    EXPECT_TRUE(second.form->PerPort());
    EXPECT_EQ(second.form->windowTitle().toStdString(), "Korad KA3005P V 2.0 on " + simB.Link());
    EXPECT_EQ(second.form->M1Button->text(), "01.00/0.100"); // initfile.txt's, read only
    ASSERT_TRUE(WaitUntil([&] { return second.Polling(); }));
    EXPECT_EQ(dialogs, dialogsBefore);
    const QString titleB = QString::fromStdString("KORADKA3005PV2.0 on " + simB.Link());
    EXPECT_EQ(second.form->windowTitle(), titleB);
    EXPECT_EQ(second.AccessibleName(), titleB);
    // The same bytes as by hand, at the same pace.
    ASSERT_TRUE(simA.WaitForMoreRx(4) && simB.WaitForMoreRx(4));
    EXPECT_EQ(Commands(simB, 7), Commands(simA, 7));
    EXPECT_EQ(Commands(simB, 3), (std::vector<std::string>{"*IDN?", "VSET1?", "ISET1?"}));
    std::vector<double> gaps;
    const std::vector<SimProcess::Entry> entries = simB.Entries();
    double last = -1;
    for (const SimProcess::Entry& e : entries)
        if (e.kind == "RX") {
            if (last >= 0)
                gaps.push_back(e.ms - last);
            last = e.ms;
        }
    ExpectPacedGaps(gaps);

    // The third: without a port while the first holds initfile.txt.
    pick = simA.Link(); // held by the first panel
    Panel third(PanelStart{{}, true}, app.Path());
    EXPECT_TRUE(third.form->PerPort());
    EXPECT_EQ(third.form->SettingsPath(), "");
    EXPECT_EQ(third.form->windowTitle(), "Korad KA3005P V 2.0");
    EXPECT_EQ(third.form->M1Button->text(), "M 1"); // nothing read yet
    ASSERT_TRUE(WaitUntil([&] { return !watcher->boxes.empty(); }));
    EXPECT_EQ(watcher->boxes.back().title, "OOPS");
    EXPECT_FALSE(third.Session().ComPort1.Connected());
    EXPECT_EQ(third.form->windowTitle(), "Korad KA3005P V 2.0");
    EXPECT_EQ(third.form->SettingsPath(), "");
    EXPECT_TRUE(first.Polling());
    pick = simC.Link();
    third.form->Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return third.Polling(); }));
    const QString titleC = QString::fromStdString("KORADKA3005PV2.0 on " + simC.Link());
    EXPECT_EQ(third.form->windowTitle(), titleC);
    EXPECT_EQ(third.AccessibleName(), titleC);
    EXPECT_EQ(third.form->SettingsPath(), fileC);
    EXPECT_EQ(third.form->M2Button->text(), "05.00/0.500"); // the port's own memories now
    EXPECT_EQ(third.form->M1Button->text(), "M1");

    // Each stores its own supply's set-points.
    first.form->Button16->click();  // 5 V
    second.form->Button17->click(); // 9 V
    third.form->Button23->click();  // 12 V
    for (Panel* p : {&first, &second, &third})
        ASSERT_TRUE(
            WaitUntil([&] { return p->Session().QueueEmpty() && !p->Session().Timer3.Enabled(); }));
    Store(first.form->M4Button);
    Store(second.form->M4Button);
    Store(third.form->M4Button);
    EXPECT_EQ(second.form->M4Button->text(), "09.00/" + Latin1(second.Session().setCurrentText));

    // Closing the per-port panels leaves initfile.txt as it was.
    const std::set<std::string> before = Entries(app.Path());
    second.form->close();
    third.form->close();
    EXPECT_EQ(ReadFile(app.File(InitFileName)), earlier);
    EXPECT_EQ(Entries(app.Path()), [&] {
        std::set<std::string> s = before;
        s.insert(PortFileName(simB.Link()));
        return s;
    }());
    first.form->close();
    for (SimProcess* sim : {&simA, &simB, &simC})
        EXPECT_TRUE(sim->WaitForLastRx("OUT0"));

    // Each file: the one writer's bytes, with its panel's memories and port.
    struct Written {
        std::string path, port, volts;
        std::array<std::string, 5> kept; // the voltages of slots 1 to 4 besides slot 4
    };
    const Written written[] = {
        {app.File(InitFileName), simA.Link(), "05.00", {"", "01.00", "", "", ""}},
        {fileB, simB.Link(), "09.00", {"", "01.00", "", "", ""}},
        {fileC, simC.Link(), "12.00", {"", "", "05.00", "", ""}},
    };
    for (const Written& w : written) {
        SCOPED_TRACE(w.path);
        const std::string bytes = ReadFile(w.path);
        InitSettings read;
        ReadInitFile(w.path, read, [](const std::string&) {});
        EXPECT_EQ(read.comPort, w.port);
        EXPECT_EQ(read.storeVolt[4], w.volts);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(read.storeVolt[std::size_t(i)], w.kept[std::size_t(i)]);
        EXPECT_EQ(bytes, InitFileText(read, HeaderDate(bytes)));
        EXPECT_EQ(
            HeaderDate(bytes),
            QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString());
    }
}

// A second panel that opens no port writes nothing (Cancel, or a port that
// cannot be opened), and its title stays; once the first has gone, the next
// panel holds initfile.txt again.
TEST_F(Bench, ASecondPanelWithoutAPortWritesNothing)
{
    pick.clear(); // Cancel
    auto first = std::make_unique<Panel>(PanelStart{{}, true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return dialogs == 1; }));
    const std::set<std::string> before = Entries(app.Path());
    {
        Panel second(PanelStart{{}, true}, app.Path());
        ASSERT_TRUE(WaitUntil([&] { return dialogs == 2; }));
        EXPECT_TRUE(second.form->PerPort());
        pick = "/nonexistent/ttyUSB9"; // not listed: nothing picked, the open fails
        second.form->Button1Click();
        EXPECT_EQ(second.form->windowTitle(), "Korad KA3005P V 2.0");
        second.form->close();
        pick.clear();
    }
    EXPECT_EQ(Entries(app.Path()), before);
    EXPECT_EQ(ReadFile(app.File(InitFileName)), earlier);
    first.reset(); // without closing: the lock goes with the panel all the same
    Panel next(PanelStart{{}, true}, app.Path());
    EXPECT_FALSE(next.form->PerPort());
    EXPECT_EQ(next.form->SettingsPath(), app.File(InitFileName));
}

// A second panel that moves from one port to another keeps what it stored
// for the first in that port's file and shows the other port's memories.
TEST_F(Bench, ASecondPanelFollowsThePortItOpens)
{
    SimProcess& simA = Sim("supply-a");
    SimProcess& simB = Sim("supply-b");
    TSettingsLock firstPanel(app.Path()); // a first panel holds initfile.txt
    fs::remove(app.File(InitFileName));
    pick = simA.Link();
    Panel panel(PanelStart{{}, true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return panel.Polling(); }));
    EXPECT_EQ(panel.form->windowTitle().toStdString(), "KORADKA3005PV2.0 on " + simA.Link());
    panel.form->Button17->click(); // 9 V
    ASSERT_TRUE(WaitUntil(
        [&] { return panel.Session().QueueEmpty() && !panel.Session().Timer3.Enabled(); }));
    Store(panel.form->M3Button);
    pick = simB.Link();
    panel.form->Button1Click();
    ASSERT_TRUE(
        WaitUntil([&] { return panel.Polling() && panel.Session().Port() == simB.Link(); }));
    EXPECT_EQ(panel.form->windowTitle().toStdString(), "KORADKA3005PV2.0 on " + simB.Link());
    EXPECT_EQ(panel.form->M3Button->text(), "M3"); // the new port has none yet
    InitSettings a;
    ReadInitFile(app.File(PortFileName(simA.Link())), a, [](const std::string&) {});
    EXPECT_EQ(a.storeVolt[3], "09.00");
    EXPECT_EQ(a.comPort, simA.Link());
    panel.form->close();
    EXPECT_TRUE(fs::exists(app.File(PortFileName(simB.Link()))));
    EXPECT_FALSE(fs::exists(app.File(InitFileName)));
    EXPECT_TRUE(simB.WaitForLastRx("OUT0"));
}

// A panel given a port whose file exists starts from that file (its place
// too); one given a port that cannot be opened says so as any failed open
// does, keeps its title's port, and still keeps that port's file.
TEST_F(Bench, APanelGivenItsPort)
{
    InitSettings own;
    own.formLeft = 300;
    own.formTop = 200;
    own.comPort = "/dev/ttyUSB0";
    own.storeVolt[2] = "02.50";
    own.storeAmpere[2] = "0.250";
    WriteFile(app.File("initfile-ttyUSB0.txt"), InitFileText(own, "3.3.26"));
    {
        TForm1 form(PanelStart{"/dev/ttyUSB0", true}, app.Path());
        EXPECT_EQ(form.pos(), QPoint(300, 200)); // placed before it shows
        EXPECT_EQ(form.M2Button->text(), "02.50/0.250");
        EXPECT_EQ(form.M1Button->text(), "M1"); // not initfile.txt's
        EXPECT_EQ(form.Session().ComPort1.Port(), "/dev/ttyUSB0");
    }
    const std::string missing = runtime.File("no-such-port");
    Panel panel(PanelStart{missing, true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return !watcher->boxes.empty(); }));
    EXPECT_EQ(watcher->boxes.back().title, "OOPS");
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(panel.form->windowTitle().toStdString(), "Korad KA3005P V 2.0 on " + missing);
    EXPECT_EQ(panel.form->M1Button->text(), "01.00/0.100"); // from initfile.txt, only read
    panel.form->close();
    EXPECT_FALSE(fs::exists(app.File(PortFileName(missing)))); // never opened: nothing written
    EXPECT_EQ(ReadFile(app.File(InitFileName)), earlier);
}

// A panel refused its port because another panel holds it writes nothing
// there, at its end or when it moves on to another port: the holder's
// memories in that port's file stay as the holder left them.
TEST_F(Bench, APanelRefusedItsPortLeavesTheHoldersFile)
{
    SimProcess& simA = Sim("supply-a");
    SimProcess& simB = Sim("supply-b");
    auto holder = std::make_unique<Panel>(PanelStart{simA.Link(), true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return holder->Polling(); }));
    Panel refused(PanelStart{simA.Link(), true}, app.Path());
    ASSERT_TRUE(WaitUntil([&] { return !watcher->boxes.empty(); }));
    EXPECT_EQ(watcher->boxes.back().title, "OOPS");
    holder->form->Button17->click(); // 9 V
    ASSERT_TRUE(WaitUntil(
        [&] { return holder->Session().QueueEmpty() && !holder->Session().Timer3.Enabled(); }));
    Store(holder->form->M4Button);
    holder->form->close();
    holder.reset();
    const std::string held = ReadFile(app.File(PortFileName(simA.Link())));
    InitSettings read;
    ReadInitFile(app.File(PortFileName(simA.Link())), read, [](const std::string&) {});
    EXPECT_EQ(read.storeVolt[4], "09.00");
    pick = simB.Link();
    refused.form->Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return refused.Polling(); }));
    refused.form->close();
    EXPECT_EQ(ReadFile(app.File(PortFileName(simA.Link()))), held);
    EXPECT_TRUE(fs::exists(app.File(PortFileName(simB.Link()))));
    EXPECT_TRUE(simB.WaitForLastRx("OUT0"));
}
