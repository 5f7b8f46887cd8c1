// Two or more panels on one bench, each with a supply of its own. The first
// panel started without a port holds initfile.txt, under a lock on its
// folder; a panel for one port (started with --port, or started while the
// first one runs) keeps its settings in a file of that port's own beside it.
#pragma once

#include <string>

// The port's part of its settings file's name: the name without a leading
// "/dev/", then '%' written as "%25" and '/' as "%2F". So the file stays in
// the settings folder whatever the name holds ("..", slashes), different
// names give different files, and "ttyUSB0" and "/dev/ttyUSB0" (one device)
// the same one.
std::string PortFileKey(const std::string& port);

// "initfile-" KEY ".txt": written and read as initfile.txt is.
std::string PortFileName(const std::string& port);

// The lock file in the settings folder.
inline constexpr const char* InitLockName = ".initfile.lock";

// The lock of a settings folder, held while this object lives: an advisory
// lock (flock) on the lock file, which the system lifts when the process
// ends in whatever way, so no lock outlives its panel. Where the lock file
// cannot be made (a folder closed to the user) the folder itself is locked.
class TSettingsLock {
public:
    enum class State {
        Held,       // this panel holds initfile.txt
        Busy,       // another panel holds it
        Unavailable // nothing could be locked (no folder): as one panel alone
    };
    // Tries once, without waiting; makes the folder when it is missing (the
    // user's configuration folder at the first start).
    explicit TSettingsLock(const std::string& folder);
    ~TSettingsLock();
    TSettingsLock(const TSettingsLock&) = delete;
    TSettingsLock& operator=(const TSettingsLock&) = delete;

    State Get() const { return state_; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};
