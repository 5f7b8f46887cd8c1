// Every file the panel saves or opens, onto every kind of place: saved whole
// or not at all, only regular files, bounded in size, and the poll never held.
#include "control/sequence.h"
#include "measure/ivcurve.h"
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/curvewindow.h"
#include "ui/sequenceplotview.h"
#include "ui/sequencewindow.h"
#include "ui/steptablemodel.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const bool asRoot = geteuid() == 0;

// The bytes this process has read through read() so far.
long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

std::string Sparse(const std::string& path, const std::string& start, off_t size)
{
    WriteFile(path, start);
    EXPECT_EQ(truncate(path.c_str(), size), 0) << strerror(errno);
    return path;
}

// The kinds of place a save may be pointed at.
enum class Target { Absent, Regular, FullDisk, Fifo, Device, Folder, ReadOnlyFolder, Link };
const char* const TargetNames[] = {
    "absent",      "regular file", "full disk",        "FIFO",
    "device node", "directory",    "read-only folder", "link to a regular file"};

// One way the panel saves, driven without its dialog: false and its message
// on failure.
struct Save {
    const char* name;
    const char* suffix;
    bool picture;
    std::function<bool(const QString& path)> run;
    std::function<QString()> message;
    std::function<std::string()> bytes; // what a text file is to hold
    bool saysSaved; // the window's line says "Saved to"; a box says only failures
};

// The panel on the simulated supply, polling, with a traced curve and a plan.
struct Files : testing::Test {
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<BoxWatcher> watcher;
    TCurveWindow* curves = nullptr;
    TSequenceWindow* sequence = nullptr;

    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"});
        watcher = std::make_unique<BoxWatcher>();
        form = std::make_unique<TForm1>(dir.Path());
        form->show();
        form->Session().ComPort1.setPort(sim->Link());
        form->Session().readKorad();
        ASSERT_TRUE(form->Session().Timer1.Enabled());
        WaitUntil([&] { return !form->Session().Timer3.Enabled(); });
        form->SequenceClick();
        sequence = form->SequenceWindow();
        sequence->SetSteps({SeqStep{500, 100, true, 100, -1}, SeqStep{1000, 200, false, 50, -1}});
        form->CurveClick();
        curves = form->CurveWindow();
    }
    void TearDown() override
    {
        form.reset();
        watcher.reset();
    }
    void TraceCurve()
    {
        curves->SweptCombo->setCurrentIndex(0);
        curves->FromSpin->setValue(0.0);
        curves->ToSpin->setValue(1.0);
        curves->StepSpin->setValue(1.0);
        curves->HeldSpin->setValue(1.0);
        curves->SettleSpin->setValue(0.2);
        curves->ReadingsSpin->setValue(1);
        curves->RunButton->click();
        Pump(20000, [&] { return !curves->Tracer.Running(); });
        ASSERT_FALSE(curves->Tracer.Running());
        ASSERT_EQ(curves->Tracer.Curves().size(), 1u);
    }
    std::size_t CurrentReads()
    {
        std::size_t n = 0;
        for (const std::string& c : sim->LogLines("RX"))
            n += c == "IOUT1?";
        return n;
    }
    QString LastBox() const
    {
        return watcher->boxes.empty() ? QString() : watcher->boxes.back().text;
    }
    std::vector<Save> Saves()
    {
        auto box = [this] { return LastBox(); };
        auto word = [this] { return curves->WordLabel->text(); };
        return {
            {"chart PNG",
             ".png",
             true,
             [this](const QString& p) { return form->SaveChartTo(p, form->ChartPicture()); },
             box,
             {},
             false},
            {"step file", ".csv", false, [this](const QString& p) { return sequence->SaveFile(p); },
             box, [this] { return WriteSequence(sequence->Steps()); }, false},
            {"I-V CSV", ".csv", false, [this](const QString& p) { return curves->ExportTo(p); },
             word, [this] { return CurveCsv(curves->Tracer.Curves().back()); }, true},
            {"I-V PNG",
             ".png",
             true,
             [this](const QString& p) { return curves->SavePlotTo(p, curves->PlotPicture()); },
             word,
             {},
             true},
        };
    }
};

bool Whole(const Save& save, const std::string& path)
{
    if (save.picture)
        return !QImage(QString::fromStdString(path)).isNull();
    return ReadFile(path) == save.bytes();
}

const std::string Old = "the old content\n";

// Makes the target at path (which it may change) for the save saveName: what
// the message is to say ("" when the save is to succeed), or nothing when the
// case cannot be made here.
std::optional<std::string> MakeTarget(Target target, const TempDir& place, std::string& path,
                                      const char* saveName)
{
    std::string said;
    switch (target) {
    case Target::Absent:
        break;
    case Target::Regular:
        WriteFile(path, Old);
        EXPECT_EQ(chmod(path.c_str(), 0640), 0);
        break;
    case Target::FullDisk:
        WriteFile(path, Old);
        said = strerror(EFBIG);
        break;
    case Target::Fifo:
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        said = NotRegularFile;
        break;
    case Target::Device:
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            if (asRoot) {
                std::cout << "[ note ] " << saveName
                          << ": no device node can be made here (no CAP_MKNOD); "
                             "the device case is left out\n";
                return std::nullopt;
            }
            path = "/dev/null"; // as a user, nothing there can be replaced anyway
        }
        said = NotRegularFile;
        break;
    case Target::Folder:
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        said = NotRegularFile;
        break;
    case Target::ReadOnlyFolder:
        if (asRoot) {
            std::cout << "[ note ] " << saveName
                      << ": root writes into any folder; the read-only folder is "
                         "checked as nobody in ReadOnlyFolderAsAUser\n";
            return std::nullopt;
        }
        WriteFile(path, Old);
        EXPECT_EQ(chmod(place.Path().c_str(), 0555), 0);
        said = strerror(EACCES);
        break;
    case Target::Link:
        WriteFile(place.File("named"), Old);
        EXPECT_EQ(symlink("named", path.c_str()), 0);
        break;
    }
    return said;
}

// Each save onto each kind of place: what is said, what the place holds
// afterwards, no new file left beside it, and the poll going on.
TEST_F(Files, EachSaveOntoEachPlace)
{
    TraceCurve();
    for (const Save& save : Saves()) {
        for (int t = 0; t <= int(Target::Link); ++t) {
            const auto target = Target(t);
            SCOPED_TRACE(std::string(save.name) + " onto a " + TargetNames[t]);
            TempDir place;
            std::string path = place.File(std::string("target") + save.suffix);
            const std::optional<std::string> made = MakeTarget(target, place, path, save.name);
            if (!made)
                continue;
            const std::string& said = *made;
            const std::set<std::string> before = Entries(place.Path());
            const std::size_t reads = CurrentReads();
            watcher->boxes.clear();
            curves->WordLabel->clear();
            bool saved = false;
            QElapsedTimer clock;
            clock.start();
            {
                std::optional<SizeLimit> limit;
                if (target == Target::FullDisk)
                    limit.emplace(8);
                saved = save.run(QString::fromStdString(path));
            }
            EXPECT_LT(clock.elapsed(), 5000) << "the save held the panel";
            Pump(300, [&] { return !save.message().isEmpty(); });
            const QString message = save.message();
            chmod(place.Path().c_str(), 0700);

            if (said.empty()) {
                EXPECT_TRUE(saved);
                const QString saidSaved =
                    QStringLiteral("Saved to \"%1\".").arg(QString::fromStdString(path));
                EXPECT_EQ(message, save.saysSaved ? saidSaved : QString());
                const std::string holder = target == Target::Link ? place.File("named") : path;
                EXPECT_TRUE(Whole(save, holder));
                struct stat st {};
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_EQ(S_ISLNK(st.st_mode), target == Target::Link) << "the link stays";
                EXPECT_TRUE(target != Target::Regular || (st.st_mode & 0777) == 0640)
                    << "the file keeps its permissions";
                std::set<std::string> after = before;
                after.insert(fs::path(path).filename());
                EXPECT_EQ(Entries(place.Path()), after) << "only the file itself";
            } else {
                EXPECT_FALSE(saved);
                EXPECT_NE(message.indexOf(QString::fromStdString(path)), -1)
                    << message.toStdString();
                EXPECT_NE(message.indexOf(QString::fromLocal8Bit(said.c_str())), -1)
                    << message.toStdString();
                EXPECT_EQ(message.indexOf("Saved"), -1);
                EXPECT_LE(watcher->boxes.size(), 1u) << "one message";
                EXPECT_EQ(Entries(place.Path()), before) << "nothing new left behind";
                struct stat st {};
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                const bool oldFile = target == Target::FullDisk || target == Target::ReadOnlyFolder;
                EXPECT_TRUE(!oldFile || ReadFile(path) == Old) << "the old file stays as it was";
                EXPECT_TRUE(target != Target::Fifo || S_ISFIFO(st.st_mode));
                EXPECT_TRUE(target != Target::Device || S_ISCHR(st.st_mode));
                EXPECT_TRUE(target != Target::Folder || S_ISDIR(st.st_mode));
            }
            // The poll goes on: the supply is asked for its current again.
            WaitUntil([&] { return CurrentReads() > reads; });
            EXPECT_GT(CurrentReads(), reads) << "the poll stopped";
        }
    }
}

// A folder closed to the user: the old file stays, nothing is made, and the
// reason is the system's. Run as nobody when the test runs as root.
TEST(SaveFileWhole, ReadOnlyFolderAsAUser)
{
    TempDir dir;
    const std::string folder = dir.File("closed");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/plan.csv";
    WriteFile(path, "old");
    if (asRoot) {
        ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        const std::optional<std::string> why = SaveFileWhole(path, "new");
        _exit(!why ? 1 : *why == strerror(EACCES) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved, 2: another reason, 125: no user";
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(folder), std::set<std::string>{"plan.csv"});
}

// A link to nothing is not followed into a new file elsewhere.
TEST(SaveFileWhole, ALinkToNothingIsRefused)
{
    TempDir dir;
    const std::string link = dir.File("plan.csv");
    ASSERT_EQ(symlink("missing/plan.csv", link.c_str()), 0);
    EXPECT_EQ(SaveFileWhole(link, "new"), std::optional<std::string>(strerror(ENOENT)));
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"plan.csv"});
    EXPECT_FALSE(fs::exists(dir.File("missing")));
}

// What "Load..." is pointed at: refused at once with its reason, nothing
// opened that is no regular file, no more read than a plan can hold.
TEST_F(Files, LoadsAreRefusedWithoutBlocking)
{
    const std::vector<SeqStep> plan = sequence->Steps();
    const std::string fifo = dir.File("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge =
        Sparse(dir.File("huge.csv"), std::string(SequenceHeader) + "\r\n", off_t(100) << 30);
    const std::string folder = dir.File("folder.csv");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{{fifo, NotRegularFile},
                                           {"/dev/null", NotRegularFile},
                                           {"/dev/zero", NotRegularFile},
                                           {folder, strerror(EISDIR)},
                                           {dir.File("missing.csv"), strerror(ENOENT)},
                                           {huge, ""}}) {
        SCOPED_TRACE(c.path);
        watcher->boxes.clear();
        const long long readBefore = BytesRead();
        const std::size_t reads = CurrentReads();
        EXPECT_FALSE(sequence->LoadFile(QString::fromStdString(c.path)));
        EXPECT_LE(BytesRead() - readBefore, (long long)(MaxSequenceBytes + (1 << 20)));
        ASSERT_EQ(watcher->boxes.size(), 1u);
        EXPECT_NE(LastBox().indexOf("cannot be loaded"), -1) << LastBox().toStdString();
        EXPECT_NE(LastBox().indexOf(QString::fromLocal8Bit(c.said.c_str())), -1)
            << LastBox().toStdString();
        EXPECT_EQ(sequence->Steps(), plan) << "the table stays";
        WaitUntil([&] { return CurrentReads() > reads; });
        EXPECT_GT(CurrentReads(), reads) << "the poll stopped";
    }
}

// The settings file is read up to a bound: a huge file, a sparse one of
// 100 GiB, or one endless line start the window at once with what the first
// mebibyte holds and one line saying the rest was not read.
TEST(SettingsBound, HugeFilesAreReadOnlyUpToTheBound)
{
    TempDir dir;
    const std::string start =
        InitIntLine("FormLeft", 123) + "\r\n" + InitIntLine("FormTop", 45) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        off_t size;
    };
    for (const Case& c : {Case{"sparse 100 GiB", start, off_t(100) << 30},
                          Case{"a 1 GB line", start + "ComPort = ", off_t(1) << 30}}) {
        SCOPED_TRACE(c.name);
        Sparse(dir.File(InitFileName), c.bytes, c.size);
        InitSettings settings;
        std::vector<std::string> diagnostics;
        const long long before = BytesRead();
        ReadInitFile(dir.File(InitFileName), settings,
                     [&](const std::string& line) { diagnostics.push_back(line); });
        EXPECT_LE(BytesRead() - before, (long long)(InitMaxBytes + 65536));
        EXPECT_EQ(settings.formLeft, 123);
        EXPECT_EQ(settings.formTop, 45);
        ASSERT_FALSE(diagnostics.empty());
        EXPECT_EQ(diagnostics.back(), InitTooLong);

        // The whole window, made within a generous deadline.
        QElapsedTimer clock;
        clock.start();
        TForm1 form(dir.Path());
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(form.x(), 123);
        EXPECT_TRUE(form.Memo1->toPlainText().endsWith(QString::fromLatin1(InitTooLong)));
    }
    // A file just within the bound is read whole, without the line.
    WriteFile(dir.File(InitFileName), start + std::string(InitMaxBytes - start.size(), '\n'));
    InitSettings settings;
    std::vector<std::string> diagnostics;
    ReadInitFile(dir.File(InitFileName), settings,
                 [&](const std::string& line) { diagnostics.push_back(line); });
    EXPECT_TRUE(diagnostics.empty());
}

// Memo1 keeps the latest lines only: a day of status reads adds nothing.
TEST(Memo, KeepsOnlyTheLatestLines)
{
    TempDir dir;
    TForm1 form(dir.Path());
    const int lines = TForm1::MemoLines * 2;
    for (int i = 0; i < lines; ++i)
        form.Memo1->appendPlainText(QStringLiteral("  HEX : %1 ").arg(i));
    EXPECT_EQ(form.Memo1->blockCount(), TForm1::MemoLines);
    EXPECT_EQ(form.Memo1->document()->lastBlock().text(),
              QStringLiteral("  HEX : %1 ").arg(lines - 1));
}

// The I-V window keeps its size whatever its message line says: the line
// shows what fits, the tooltip all of it; the window never outgrows the screen.
TEST_F(Files, TheCurveWindowKeepsItsSize)
{
    curves->resize(700, 800);
    Pump(100); // the resize's posted events run
    const QSize size = curves->size();
    const QString path = QString::fromStdString(dir.File(std::string(3000, 'x') + "/plot.png"));
    EXPECT_FALSE(curves->SavePlotTo(path, curves->PlotPicture()));
    Pump(100); // a window for a growth, which must not come
    EXPECT_EQ(curves->size(), size);
    EXPECT_LE(curves->minimumSizeHint().width(), curves->screen()->availableGeometry().width());
    EXPECT_NE(curves->WordLabel->toolTip().indexOf(path), -1);
    EXPECT_EQ(curves->WordLabel->toolTip(), curves->WordLabel->text());
    const QImage shown = curves->WordLabel->grab().toImage();
    EXPECT_EQ(shown.width(), curves->WordLabel->width());
}

// The curve window's file dialogs are its own: they open over it, and the
// keyboard comes back to it, not to the panel behind.
TEST_F(Files, TheCurveWindowsDialogsAreItsOwn)
{
    curves->show();
    curves->activateWindow();
    WaitUntil([&] { return QApplication::activeWindow() == curves; });
    QWidget* parent = nullptr;
    watcher->onDialog = [&](QWidget* w) {
        parent = w->parentWidget();
        static_cast<QDialog*>(w)->reject();
    };
    curves->SavePlotClick();
    EXPECT_EQ(parent, curves);
    WaitUntil([&] { return QApplication::activeWindow() == curves; });
    EXPECT_EQ(QApplication::activeWindow(), curves);
}

// A new plan starts clean: loading, a ramp or an edit clears the last run's
// measured trace and its status line.
TEST_F(Files, ANewPlanClearsTheLastRun)
{
    sequence->show();
    sequence->SetSteps({SeqStep{100, 100, true, 30, -1}});
    sequence->RunButton->click();
    ASSERT_TRUE(sequence->Sequencer().Active());
    Pump(10000, [&] { return !sequence->Sequencer().Active(); });
    ASSERT_FALSE(sequence->Sequencer().Active());
    ASSERT_FALSE(sequence->Trace().Volts().empty());
    const QString status = sequence->StatusLabel->text();
    ASSERT_FALSE(status.isEmpty());
    const QImage withRun = sequence->Plot->grab().toImage();

    const std::string file = dir.File("plan.csv");
    WriteFile(file, WriteSequence({SeqStep{100, 100, true, 30, -1}}));
    ASSERT_TRUE(sequence->LoadFile(QString::fromStdString(file)));
    EXPECT_TRUE(sequence->StatusLabel->text().isEmpty());
    EXPECT_FALSE(sequence->Trace().Started());
    EXPECT_NE(sequence->Plot->grab().toImage(), withRun) << "the trace is gone";

    // An edit: the plot is the edited plan's alone, as drawn fresh.
    sequence->RunButton->click();
    Pump(10000, [&] { return !sequence->Sequencer().Active(); });
    ASSERT_FALSE(sequence->StatusLabel->text().isEmpty());
    sequence->Model()->setData(sequence->Model()->index(0, 3), QStringLiteral("4.0"));
    EXPECT_EQ(sequence->Steps()[0].deciseconds, 40);
    EXPECT_TRUE(sequence->StatusLabel->text().isEmpty());
    const QImage edited = sequence->Plot->grab().toImage();
    sequence->SetSteps(sequence->Steps());
    EXPECT_EQ(sequence->Plot->grab().toImage(), edited) << "the trace is gone";
}
} // namespace
