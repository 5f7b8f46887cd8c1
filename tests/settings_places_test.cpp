// The settings file in hostile or odd places: links planted to another file,
// second names, folders everyone may write, FIFOs, devices, endless lines,
// locked files; and where the file lives for an installed copy, a build copy
// and the configuration folder.
#include "settings/filebytes.h"
#include "settings/initlines.h"
#include "settings/place.h"
#include "tests/helpers.h"
#include "ui/Korad.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Permissions do not bind root: run as root, the user's side of a case runs
// as nobody, and the files that are the user's own are given to nobody.
const bool asRoot = geteuid() == 0;
const uid_t user = asRoot ? 65534 : geteuid();

void GiveToUser(const std::string& path)
{
    if (asRoot) {
        ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
    }
}

long ResidentKb()
{
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildEnd {
    bool exited = false;
    int code = -1;
    long growthKb = 0; // how far the resident memory rose above the parent's
};

// Runs work in a child process as the user, killed by an alarm after 20 s.
ChildEnd RunAsUser(const std::function<int()>& work)
{
    const long parentKb = ResidentKb();
    const pid_t pid = fork();
    if (pid == 0) {
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(125);
        alarm(20);
        _exit(work());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.growthKb = usage.ru_maxrss - parentKb;
    return end;
}

// What the child found, as bits of its exit code.
enum : int { ReadFailed = 1, Saved = 2, SaveRaised = 4, BesideChosen = 8 };

// The user's side: the folder taken as the settings folder (as the
// configuration folder is): read, then save; and whether a copy whose
// executable lies in that folder would keep its settings there.
int ReadSaveChoose(const std::string& folder, const std::string& config)
{
    const std::string path = folder + InitFileName;
    InitSettings settings;
    int found = 0;
    try {
        if (FileExists(path))
            ReadInitFile(path, settings, [](const std::string&) {});
    } catch (const std::exception&) {
        found |= ReadFailed;
    }
    settings.storeVolt[1] = "12.34";
    try {
        if (ReplaceFile(path, InitFileText(settings, "16.12.26")))
            found |= Saved;
    } catch (const std::exception&) {
        found |= SaveRaised;
    }
    if (FolderFor(InitFileName, folder, config) == folder)
        found |= BesideChosen;
    return found;
}

struct Place {
    const char* name;
    // Makes the place in folder (the user's, 0700), with victim the user's
    // file that a planted link names.
    std::function<void(const std::string& folder, const std::string& victim)> make;
    int found; // ReadFailed | Saved | BesideChosen as expected
    bool needsRoot = false;
};

void Link(const std::string& to, const std::string& at)
{
    ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
    GiveToUser(at);
}
} // namespace

TEST(SettingsPlaces, HostilePlaces)
{
    const std::string large = std::to_string(100 << 20);
    const Place places[] = {
        {"a link to a victim, in a folder closed to the user",
         [](const std::string& f, const std::string& v) {
             Link(v, f + InitFileName);
             chmod(f.c_str(), 0555);
         },
         0},
        {"a link to a victim, in the user's folder: the link itself is replaced",
         [](const std::string& f, const std::string& v) { Link(v, f + InitFileName); },
         Saved | BesideChosen},
        {"a second name of a victim, in a folder closed to the user",
         [](const std::string& f, const std::string& v) {
             ASSERT_EQ(link(v.c_str(), (f + InitFileName).c_str()), 0);
             chmod(f.c_str(), 0555);
         },
         0},
        {"a second name of a victim, in the user's folder: the name is replaced",
         [](const std::string& f, const std::string& v) {
             ASSERT_EQ(link(v.c_str(), (f + InitFileName).c_str()), 0);
         },
         Saved | BesideChosen},
        {"the user's file in a folder everyone may write",
         [](const std::string& f, const std::string&) {
             WriteFile(f + InitFileName, "");
             GiveToUser(f + InitFileName);
             chmod(f.c_str(), 01777);
         },
         Saved},
        {"a FIFO",
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(mkfifo((f + InitFileName).c_str(), 0666), 0);
             GiveToUser(f + InitFileName);
         },
         ReadFailed},
        {"a link to /dev/zero: the link itself is replaced",
         [](const std::string& f, const std::string&) { Link("/dev/zero", f + InitFileName); },
         ReadFailed | Saved | BesideChosen},
        {"one endless line (100 MB without a line end)",
         [&large](const std::string& f, const std::string&) {
             const std::string path = f + InitFileName;
             WriteFile(path, InitQuotedLine("StoreVolt_2", "x"));
             ASSERT_EQ(truncate(path.c_str(), std::stoll(large)), 0); // the rest reads as NULs
             GiveToUser(path);
         },
         Saved | BesideChosen},
        {"the user's read-only file (0444)",
         [](const std::string& f, const std::string&) {
             WriteFile(f + InitFileName, "kept");
             GiveToUser(f + InitFileName);
             chmod((f + InitFileName).c_str(), 0444);
         },
         0},
        {"another user's file (0644)",
         [](const std::string& f, const std::string&) { WriteFile(f + InitFileName, "kept"); }, 0,
         true},
        {"a folder in the way",
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(mkdir((f + InitFileName).c_str(), 0700), 0);
             GiveToUser(f + InitFileName);
         },
         ReadFailed},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        if (place.needsRoot && !asRoot)
            continue; // another user's file can only be made by root
        TempDir base;
        chmod(base.Path().c_str(), 0755);
        const std::string folder = base.File("folder/"), config = base.File("config/");
        const std::string victim = base.File("victim");
        for (const std::string& d : {folder, config}) {
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
            GiveToUser(d);
        }
        WriteFile(victim, "the user's own data\n");
        GiveToUser(victim);
        place.make(folder, victim);
        struct stat st {};
        const bool regular =
            lstat((folder + InitFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const std::string before = regular ? ReadFile(folder + InitFileName) : std::string();

        const ChildEnd end = RunAsUser([&] { return ReadSaveChoose(folder, config); });

        ASSERT_TRUE(end.exited) << "hung, or ended by a signal";
        EXPECT_EQ(end.code, place.found);
        EXPECT_LT(end.growthKb, 32 * 1024) << "memory rose without bound";
        EXPECT_EQ(ReadFile(victim), "the user's own data\n");
        EXPECT_TRUE(std::filesystem::is_empty(config)); // the choice alone writes nothing
        chmod(folder.c_str(), 0700);
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            ++entries;
            EXPECT_EQ(entry.path().filename(), InitFileName); // no temporary file is left
        }
        EXPECT_EQ(entries, 1u);
        ASSERT_EQ(lstat((folder + InitFileName).c_str(), &st), 0);
        if (end.code & Saved) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_NE(ReadFile(folder + InitFileName)
                          .find(InitQuotedLine("StoreVolt_1", "12.34") + "\r\n"),
                      std::string::npos);
        } else if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadFile(folder + InitFileName), before); // locked: nothing written
        }
    }
}

TEST(SettingsPlaces, EndlessLinesAreCut)
{
    // However the chunks come, a line holds at most InitMaxLine bytes in memory
    // and is handed on cut; the line after it is read as ever.
    const std::string endless(3 * InitMaxLine + 17, 'x');
    const std::string exact(InitMaxLine, 'y');
    const std::string text = endless + "\r\n" + exact + "\n" + InitIntLine("FormTop", 7) + "\r\n";
    for (std::size_t chunk : {std::size_t(1000), std::size_t(65536), text.size()}) {
        SCOPED_TRACE(chunk);
        std::vector<std::string> lines;
        std::string partial;
        bool afterCR = false;
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            SplitInitLines(std::string_view(text).substr(at, chunk), false, partial, afterCR,
                           [&](std::string_view line) { lines.emplace_back(line); });
            ASSERT_LE(partial.size(), InitMaxLine);
        }
        SplitInitLines({}, true, partial, afterCR,
                       [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], endless.substr(0, InitMaxLine));
        EXPECT_EQ(lines[1], exact);
        EXPECT_EQ(lines[2], InitIntLine("FormTop", 7));
    }
}

TEST(SettingsPlaces, ManyBadLinesLeaveAThousandDiagnostics)
{
    // Memo1 takes the first thousand: more would hold the start up for seconds.
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "FormTop                       = 12x\r\n";
    WriteFile(dir.File(InitFileName), text + InitIntLine("FormTop", 77) + "\r\n");
    TForm1 form(dir.Path());
    const QStringList memo = form.Memo1->toPlainText().split('\n');
    ASSERT_EQ(memo.size(), 1001); // its own first line "Memo1", then the diagnostics
    EXPECT_EQ(memo[1000], "##error init file:FormTop=12x");
    EXPECT_EQ(form.y(), 77); // read to the end
}

TEST(SettingsFolder, BesideTheExecutableOrNot)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& exe)> make;
        bool installed;
        bool beside;
    };
    const Case cases[] = {
        {"a build folder without a file", [](const std::string&) {}, false, true},
        {"a build folder with the user's file",
         [](const std::string& exe) { WriteFile(exe + InitFileName, ""); }, false, true},
        {"an installed copy, even with a file left beside it",
         [](const std::string& exe) { WriteFile(exe + InitFileName, ""); }, true, false},
        {"a folder everyone may write", [](const std::string& exe) { chmod(exe.c_str(), 01777); },
         false, false},
        {"a read-only file (root, too, leaves it alone)",
         [](const std::string& exe) {
             WriteFile(exe + InitFileName, "");
             chmod((exe + InitFileName).c_str(), 0444);
         },
         false, false},
        {"a folder in the way",
         [](const std::string& exe) { mkdir((exe + InitFileName).c_str(), 0700); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string exe = dir.File("bin/");
        ASSERT_EQ(mkdir(exe.c_str(), 0700), 0);
        ASSERT_EQ(symlink(exe.c_str(), dir.File("alias").c_str()), 0);
        c.make(exe);
        // The installed bin folder as the build names it, here through a link.
        const std::vector<std::string> installed = {"/nonexistent/bin",
                                                    c.installed ? dir.File("alias") : "/usr/bin"};
        EXPECT_EQ(SettingsFolderFor(exe, installed, "/config/"), c.beside ? exe : "/config/");
        chmod(exe.c_str(), 0700);
    }
    if (asRoot) { // another user's file: root does not take it over
        TempDir dir;
        WriteFile(dir.File(InitFileName), "");
        ASSERT_EQ(chown(dir.File(InitFileName).c_str(), 65534, 65534), 0);
        EXPECT_EQ(SettingsFolderFor(dir.Path(), {}, "/config/"), "/config/");
    }
}

TEST(SettingsFolder, ConfigurationFolder)
{
    TempDir dir;
    const std::string account = dir.File("account"), home = dir.File("home");
    for (const std::string& d : {account, home})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    const std::string xdg = dir.File("xdg");
    struct Case {
        const char* name;
        const char* xdgConfigHome;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"HOME", nullptr, home.c_str(), home + "/.config/App/"},
        {"HOME unset", nullptr, nullptr, account + "/.config/App/"},
        {"HOME empty", nullptr, "", account + "/.config/App/"},
        {"HOME relative", nullptr, "home", account + "/.config/App/"},
        {"XDG_CONFIG_HOME", xdg.c_str(), home.c_str(), xdg + "/App/"},
        {"XDG_CONFIG_HOME relative", "cfg", home.c_str(), home + "/.config/App/"},
        {"XDG_CONFIG_HOME empty", "", home.c_str(), home + "/.config/App/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UserConfigFolder(c.xdgConfigHome, c.home, account, "App"), c.expected);
    }
    ASSERT_EQ(mkdir(dir.File("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.File("shared").c_str(), 01777), 0);
    EXPECT_EQ(UserConfigFolder(dir.File("shared").c_str(), home.c_str(), account, "App"),
              account + "/.config/App/"); // a folder everyone may write, such as /tmp
    if (asRoot) { // HOME kept by "sudo -E": root does not write into the user's home
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UserConfigFolder(nullptr, home.c_str(), account, "App"),
                  account + "/.config/App/");
    }
}
