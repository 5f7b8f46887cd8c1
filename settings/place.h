// Where the settings file lives: beside the executable for a copy run from its
// build folder or from a folder the user unpacked, in the user's configuration
// folder for an installed copy. Folder names are bytes with a trailing '/'.
#pragma once

#include <string>
#include <vector>

// The user's configuration folder for the application called appName:
// XDG_CONFIG_HOME where it names an absolute folder (a relative one is
// ignored), otherwise .config in the home folder; the home folder is HOME
// where it is an absolute path, otherwise accountHome (the account entry's).
// A folder that belongs to another user (HOME kept by "sudo -E") or that every
// user may write is not used: then it is the one under accountHome.
std::string UserConfigFolder(const char* xdgConfigHome, const char* home,
                             const std::string& accountHome, const std::string& appName);

// The home folder of the account this process runs as; empty when there is none.
std::string AccountHome();

// Whether a and b name the same folder (links and "//" resolved).
bool SameFolder(const std::string& a, const std::string& b);

// The settings folder for an executable in executableDir. An installed copy,
// one in one of installedBinDirs, always uses configFolder and never reads or
// writes a file beside itself; any other copy uses its own folder while the
// user can save the file there (FolderFor), otherwise configFolder.
std::string SettingsFolderFor(const std::string& executableDir,
                              const std::vector<std::string>& installedBinDirs,
                              const std::string& configFolder);
