// The settings file: its lines, its exact bytes, reading it back, and saving
// it safely.
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/outergeometry.h"

#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string Line(const std::string& key, const std::string& quotedValue)
{
    return InitQuotedLine(key, quotedValue) + "\r\n";
}

struct Settings : testing::Test {
    TempDir dir;
    std::string Path() const { return dir.File("initfile.txt"); }
    std::unique_ptr<TForm1> Form() { return std::make_unique<TForm1>(dir.Path()); }
    std::string MemoText(TForm1& form) { return form.Memo1->toPlainText().toStdString(); }
};
} // namespace

TEST(InitLines, Layout)
{
    EXPECT_EQ(InitIntLine("FormLeft", 388), "FormLeft                      = 388");
    EXPECT_EQ(InitIntLine("FormLeft", 388).size(), 35u);
    EXPECT_EQ(InitIntLine("FormTop", -8), "FormTop                       = -8");
    EXPECT_EQ(InitQuotedLine("StoreVolt_1", "12.34").size(), 39u);
    EXPECT_EQ(InitQuotedLine("StoreVolt_1", ""), "StoreVolt_1                   = \"\"");
    EXPECT_EQ(InitIntLine("FormTop", 1).size(), 33u); // the shortest line the writer makes
}

TEST(InitLines, ReaderRules)
{
    struct Case {
        std::string line;
        bool taken;
        std::string key, value;
    };
    const std::string pad(30, ' ');
    const Case cases[] = {
        {"FormTop                       = 1", true, "FormTop", "1"},  // 33 characters
        {"FormTop                      = 1", false, "", ""},          // 32
        {" FormTop                      = 1", false, "", ""},         // leading blank
        {"\tFormTop                      = 1", true, "FormTop", "1"}, // leading tab
        {"#FormTop                      = 1", false, "", ""},
        {"StoreVolt_1     =  \"a b\"            ", true, "StoreVolt_1", "\"a b\""},
        {"StoreVolt_1                   = \"1=2\"", false, "", ""}, // two '='
        {"StoreVolt_1                   \"12.34\"", false, "", ""}, // none
        {"StoreVolt_1  \t  = \"x\ty\"               ", true, "StoreVolt_1", "\"x\ty\""},
        {"StoreVolt_1                   = \"a\"b c\"", true, "StoreVolt_1", "\"a\"bc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = ParseInitLine(c.line);
        ASSERT_EQ(entry.has_value(), c.taken);
        if (entry) {
            EXPECT_EQ(entry->key, c.key);
            EXPECT_EQ(entry->value, c.value);
        }
    }
    EXPECT_EQ(UnquoteInitValue("\"12.34\""), "12.34");
    EXPECT_EQ(UnquoteInitValue("'12.34'"), "12.34");
    EXPECT_EQ(UnquoteInitValue("\""), "");
    EXPECT_EQ(UnquoteInitValue(""), "");
    EXPECT_EQ(ParseDecimal("-8"), -8);
    EXPECT_EQ(ParseDecimal("12x"), std::nullopt);
    EXPECT_EQ(ParseDecimal(""), std::nullopt);
    EXPECT_EQ(ParseDecimal("2147483648"), std::nullopt);
}

TEST(InitLines, LineEnds)
{
    // CR LF split across chunks, a lone CR, a lone LF, and a last line without an end.
    std::vector<std::string> lines;
    std::string partial;
    bool afterCR = false;
    auto collect = [&](std::string_view l) { lines.emplace_back(l); };
    SplitInitLines("a\r", false, partial, afterCR, collect);
    SplitInitLines("\nb\rc\nd", false, partial, afterCR, collect);
    SplitInitLines("", true, partial, afterCR, collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Settings, RoundTrips)
{
    struct Case {
        std::string value;
        std::string readBack;
    };
    const Case cases[] = {{"12.34", "12.34"}, {"", ""},       {"1 2 3", "1 2 3"},
                          {"1=2", ""},        {"1.2\r3", ""}, // a garbled reply with a CR ...
                          {"a\nb", ""}};                      // ... or an LF is written empty
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        {
            auto form = Form();
            form->storeVolt[2] = c.value;
            form->storeAmpere[2] = "1.234";
            form->ChoosePort("/dev/ttyUSB1");
            form->move(-8, 77);
            form->SaveInit();
        }
        const std::string text = ReadFile(Path());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 14);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
        auto form = Form();
        EXPECT_EQ(form->storeVolt[2], c.readBack);
        EXPECT_EQ(form->storeAmpere[2], "1.234");
        EXPECT_EQ(form->Session().ComPort1.Port(), "/dev/ttyUSB1");
        EXPECT_EQ(form->pos(), QPoint(-8, 77));
    }
}

// A window partly off the screen's available area moves in by no more than it
// takes; one larger than the area keeps to its left or top edge.
TEST(Screen, InsideArea)
{
    const QRect area(0, 30, 1280, 770);
    struct Case {
        QRect outer;
        QPoint inside;
    };
    const Case cases[] = {
        {{100, 100, 600, 400}, {100, 100}},  // inside: stays
        {{900, 100, 600, 400}, {680, 100}},  // past the right edge
        {{-50, 10, 600, 400}, {0, 30}},      // past the left and the top
        {{100, 700, 600, 400}, {100, 400}},  // past the bottom
        {{500, 100, 1400, 400}, {0, 100}},   // wider than the area
        {{100, 100, 600, 900}, {100, 30}},   // taller than the area
        {{2000, 2000, 600, 400}, {680, 400}} // on a screen that is gone
    };
    for (const Case& c : cases)
        EXPECT_EQ(InsideArea(c.outer, area), c.inside) << c.outer.x() << "," << c.outer.y();
}

// The main window opens inside the screen, and the settings file keeps the
// place it had: the bytes written are the same as without the move.
TEST_F(Settings, APlaceOffTheScreenIsShownInsideAndSavedAsItWas)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        auto form = Form();
        form->move(area.right() - 50, area.bottom() - 50);
        form->SaveInit();
    }
    const std::string saved = ReadFile(Path());
    {
        auto form = Form();
        form->show();
        WaitUntil([&] { return form->isVisible(); });
        EXPECT_TRUE(area.contains(form->pos())) << form->x() << "," << form->y();
        EXPECT_NE(form->pos(), QPoint(area.right() - 50, area.bottom() - 50));
        form->SaveInit();
        EXPECT_EQ(ReadFile(Path()), saved);
        form->move(area.topLeft() + QPoint(10, 10)); // the user's own move is kept
        form->SaveInit();
        EXPECT_NE(ReadFile(Path()), saved);
    }
}

TEST_F(Settings, WritesTheExactBytes)
{
    auto form = Form();
    form->move(388, -8);
    form->ChoosePort("/dev/ttyUSB0");
    form->storeVolt = {"", "12.34", "", "05.00", "a b"};
    form->storeAmpere = {"", "1.234", "", "", "0.100"};
    form->SaveInit();
    std::string expected = ReadFile(std::string(KA_SOURCE_DIR) + "/tests/fixtures/initfile.txt");
    const std::string date = QLocale::system()
                                 .toString(QDate::currentDate(), QLocale::ShortFormat)
                                 .toLocal8Bit()
                                 .toStdString();
    expected.replace(expected.find("<DATE>"), 6, date);
    EXPECT_EQ(ReadFile(Path()), expected);
}

TEST_F(Settings, ReaderEdgeCases)
{
    const std::string header =
        "#Korad-InitFile    1/1/26\r\n#software-generated, do not edit !\r\n";
    WriteFile(Path(), header + InitIntLine("FormLeft", -8) + "\r\n" + InitIntLine("FormTop", 50) +
                          "\r\n" + "FormTop                       = 12x\r\n" + // bad integer
                          "formleft                      = 999\r\n" +          // lower case
                          " StoreVolt_1                  = \"11.11\"\r\n" +    // leading blank
                          "\tStoreAmpere_1                = \"1.111\"\r\n" +   // leading tab
                          Line("StoreVolt_2", "22.22") + Line("StoreVolt_2", "33.33") + // last wins
                          "StoreAmpere_2                 = '2.222'\n" + // other quotes, lone LF
                          "StoreVolt_3=\"44.44\"\r\n" +                 // too short
                          "StoreAmpere_3                 = x\r\n" +     // one character: empty
                          "#end of ini-file\r\n");
    auto form = Form();
    EXPECT_EQ(form->x(), -8);
    EXPECT_EQ(form->y(), 50);
    EXPECT_NE(MemoText(*form).find("##error init file:FormTop=12x"), std::string::npos);
    EXPECT_EQ(form->storeVolt[1], "");
    EXPECT_EQ(form->storeAmpere[1], "1.111");
    EXPECT_EQ(form->storeVolt[2], "33.33");
    EXPECT_EQ(form->storeAmpere[2], "2.222");
    EXPECT_EQ(form->storeVolt[3], "");
    EXPECT_EQ(form->storeAmpere[3], "");
    EXPECT_EQ(form->M1Button->text(), "M1");
    EXPECT_EQ(form->M2Button->text(), "33.33/2.222");
    EXPECT_TRUE(form->Timer2.Enabled());
}

TEST_F(Settings, MissingFile)
{
    auto form = Form();
    EXPECT_EQ(MemoText(*form), "Memo1\n## no init file");
    EXPECT_EQ(form->M1Button->text(), "M 1"); // the captions are not refreshed
    EXPECT_EQ(form->Session().ComPort1.Port(), "COM1");
    EXPECT_EQ(form->pos(), QPoint(388, 145));
    EXPECT_TRUE(form->Timer2.Enabled());
}

TEST_F(Settings, CommentsOnlyRefreshTheCaptions)
{
    WriteFile(Path(),
              "#Korad-InitFile    x\r\n#software-generated, do not edit !\r\n#end of ini-file\r\n");
    auto form = Form();
    EXPECT_EQ(form->M4Button->text(), "M4");
}

TEST_F(Settings, BadInputIsReadByTheRules)
{
    // All of it within the first mebibyte, the part of a file that is read.
    std::string junk;
    for (int i = 0; i < 200000; ++i)
        junk += char((i * 7919) & 0xff);                 // binary, NUL included
    junk += "\r\n" + std::string(300'000, 'x') + "\r\n"; // a very long line
    for (int i = 0; i < 5000; ++i)
        junk += Line("StoreVolt_4", std::to_string(i));
    junk += Line("StoreAmpere_4", "1=2");    // a second '=': the line is ignored
    junk += Line("StoreVolt_4", "a\"b c\""); // an inner quote shifts the toggling: the blank goes
    ASSERT_LT(junk.size(), InitMaxBytes);
    WriteFile(Path(), junk);
    auto form = Form();
    EXPECT_EQ(form->storeVolt[4], "a\"bc\"");
    EXPECT_EQ(form->storeAmpere[4], "");
}

TEST_F(Settings, UnreadableFileIsReported)
{
    // Each exists but cannot be read as a file; none may hold the start up.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
        {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(Path());
        make(Path());
        BoxWatcher watcher;
        alarm(60); // a start that blocks ends the test program instead of hanging it
        auto form = Form();
        alarm(0);
        ASSERT_EQ(watcher.boxes.size(), 1u);
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(form->Timer2.Enabled()); // the dialog waits for "COM-Setup"
        EXPECT_EQ(form->M1Button->text(), "M 1");
    }
}

TEST_F(Settings, SaveWhereNoFileCanBeCreated)
{
    // Nothing is written and nothing said, and the window closes: also as root.
    WriteFile(dir.File("plain"), "x"); // a folder that is a file
    ASSERT_EQ(mkdir(dir.File("holder").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.File("holder/initfile.txt").c_str(), 0700), 0); // a folder in the way
    ASSERT_EQ(mkdir(dir.File("readonly").c_str(), 0700), 0);
    WriteFile(dir.File("readonly/initfile.txt"), "kept\r\n");
    ASSERT_EQ(chmod(dir.File("readonly/initfile.txt").c_str(), 0444), 0); // locked
    for (const std::string folder : {"plain/", "holder/", "readonly/"}) {
        SCOPED_TRACE(folder);
        auto atStart = std::make_unique<BoxWatcher>(); // the folder in the way is reported
        TForm1 form(dir.File(folder));
        atStart.reset();
        BoxWatcher watcher;
        form.storeVolt[1] = "12.34";
        form.show();
        EXPECT_TRUE(form.close());
        Pump(30); // a window for a box, which must not come
        EXPECT_TRUE(watcher.boxes.empty());
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("holder/initfile.txt")));
    EXPECT_EQ(ReadFile(dir.File("readonly/initfile.txt")), "kept\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("readonly")),
                            std::filesystem::directory_iterator{}),
              1);
}

namespace {
// The user's half of LockedFolder: a save into each folder.
void SaveIntoEach(const std::string& withFile, const std::string& empty)
{
    // The folder holding a settings file keeps it; the empty one would send an
    // installed copy's file to the user's configuration folder.
    EXPECT_EQ(FolderFor(InitFileName, withFile, "/config/"), withFile);
    EXPECT_EQ(FolderFor(InitFileName, empty, "/config/"), "/config/");
    for (const std::string& folder : {withFile, empty}) {
        TForm1 form(folder);
        form.storeVolt[1] = "12.34";
        form.SaveInit();
    }
}

// Runs one case of this test program as the user nobody, with extra variables
// in its environment; returns its exit code.
int RunAsNobody(const std::string& test, const std::vector<std::string>& variables)
{
    std::vector<std::string> env = variables;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
            execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST_F(Settings, LockedFolder)
{
    // A shared folder the user may not write to: where it holds the user's own
    // settings file, the save goes into that file in place; where it holds
    // none, nothing is created and nothing is said.
    TempDir withFile, empty;
    WriteFile(withFile.File("initfile.txt"), "previous settings\r\n");
    chmod(withFile.File("initfile.txt").c_str(), 0666);
    if (geteuid() == 0) { // the file is the user's own
        ASSERT_EQ(chown(withFile.File("initfile.txt").c_str(), 65534, 65534), 0);
    }
    for (const TempDir* d : {&withFile, &empty})
        chmod(d->Path().c_str(), 0555);
    BoxWatcher watcher;
    if (geteuid() == 0) { // root writes anywhere: the user's half runs as somebody else
        ASSERT_EQ(
            RunAsNobody("SettingsAsUser.LockedFolder", {"KA_LOCKED_WITH_FILE=" + withFile.Path(),
                                                        "KA_LOCKED_EMPTY=" + empty.Path()}),
            0);
    } else {
        SaveIntoEach(withFile.Path(), empty.Path());
    }
    const std::string saved = ReadFile(withFile.File("initfile.txt"));
    EXPECT_EQ(saved.rfind("#Korad-InitFile    ", 0), 0u) << saved;
    EXPECT_NE(saved.find(InitQuotedLine("StoreVolt_1", "12.34") + "\r\n"), std::string::npos);
    auto entries = [](const TempDir& d) {
        return std::distance(std::filesystem::directory_iterator(d.Path()),
                             std::filesystem::directory_iterator{});
    };
    EXPECT_EQ(entries(withFile), 1);
    EXPECT_EQ(entries(empty), 0);
    EXPECT_TRUE(watcher.boxes.empty());
    for (const TempDir* d : {&withFile, &empty})
        chmod(d->Path().c_str(), 0700);
}

TEST(SettingsAsUser, LockedFolder)
{
    const char* withFile = getenv("KA_LOCKED_WITH_FILE");
    const char* empty = getenv("KA_LOCKED_EMPTY");
    if (!withFile || !empty)
        GTEST_SKIP() << "the other user's half of Settings.LockedFolder";
    SaveIntoEach(withFile, empty);
}

TEST_F(Settings, FirstSaveCreatesTheConfigurationFolder)
{
    const std::string config = dir.File("home/.config/Korad KA3005P/");
    TForm1 form(config);
    form.storeVolt[1] = "01.00";
    form.storeAmpere[1] = "0.010";
    form.SaveInit();
    EXPECT_TRUE(std::filesystem::exists(config + InitFileName));
    EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    TForm1 again(config);
    EXPECT_EQ(again.M1Button->text(), "01.00/0.010");
}

TEST_F(Settings, FolderNameThatIsNotText)
{
    // An older system's home folder, its name in Latin-1: read and written by its bytes.
    const std::string folder = dir.File("caf\xe9/");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        TForm1 form(folder);
        form.storeVolt[3] = "07.50";
        form.storeAmpere[3] = "0.250";
        form.SaveInit();
    }
    ASSERT_TRUE(std::filesystem::exists(folder + "initfile.txt"));
    TForm1 form(folder);
    EXPECT_EQ(form.M3Button->text(), "07.50/0.250");
}

TEST_F(Settings, FailedSaveKeepsThePreviousFile)
{
    WriteFile(Path(), "previous settings\r\n");
    auto form = Form();
    form->storeVolt[1] = std::string(4096, '1');
    {
        const SizeLimit small(100); // writing more than 100 bytes fails, as on a full disk
        EXPECT_THROW(form->SaveInit(), std::runtime_error);
    }
    EXPECT_EQ(ReadFile(Path()), "previous settings\r\n");
    // The close is refused with the error shown; the settings file is still whole.
    BoxWatcher watcher;
    form->show();
    {
        const SizeLimit small(100);
        EXPECT_FALSE(form->close());
    }
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(ReadFile(Path()), "previous settings\r\n");
}
