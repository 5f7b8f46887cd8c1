/*
 * Works out paths from the environment, the account entry and the executable's place, and lets
 * stat settle the doubtful cases. Ownership decides whether the folder named by the environment is
 * accepted, and device and inode numbers decide whether the executable counts as installed. A
 * configuration folder need not exist yet, because its nearest existing parent is examined
 * instead.
 */
#include "settings/place.h"

#include "settings/filebytes.h"
#include "settings/initlines.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Whether path, or the nearest folder above it that exists, is this user's
// own and closed to other users.
bool OwnAndClosed(std::string path)
{
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            return false;
        // The slash stays, so a missing /home/u/.config/app/ is followed by /home/u/.config/, and
        // the search ends at / at the latest.
        path.resize(slash + 1);
    }
    return st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

std::string ConfigBase(const char* xdgConfigHome, const char* home, const std::string& accountHome)
{
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return xdgConfigHome;
    const std::string homeFolder = home && home[0] == '/' ? std::string(home) : accountHome;
    return homeFolder + "/.config";
}
} // namespace

std::string UserConfigFolder(const char* xdgConfigHome, const char* home,
                             const std::string& accountHome, const std::string& appName)
{
    std::string folder = ConfigBase(xdgConfigHome, home, accountHome) + "/" + appName + "/";
    // The replacement is returned without the same test.
    if (!OwnAndClosed(folder))
        folder = accountHome + "/.config/" + appName + "/";
    return folder;
}

std::string AccountHome()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // getpwuid hands out storage that a later call may overwrite, hence the copy.
    return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string();
}

bool SameFolder(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // Inode numbers repeat across file systems, so the device must match too; a folder that cannot
    // be examined equals nothing.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string SettingsFolderFor(const std::string& executableDir,
                              const std::vector<std::string>& installedBinDirs,
                              const std::string& configFolder)
{
    for (const std::string& bin : installedBinDirs)
        if (SameFolder(executableDir, bin))
            return configFolder;
    return FolderFor(InitFileName, executableDir, configFolder);
}
