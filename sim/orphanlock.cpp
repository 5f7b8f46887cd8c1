#include "sim/orphanlock.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

OrphanLock::OrphanLock(int slave) : slave_(slave)
{
    struct stat st {};
    if (fstat(slave, &st) == 0)
        device_ = st.st_rdev;
}

// Whether process pid has the terminal open (its descriptors, as /proc shows
// them to their owner: the terminal belongs to the simulator's user, so only
// that user's processes, and root, can open it).
bool OrphanLock::HeldBy(int pid) const
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir)
        return false;
    bool held = false;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] != '.' && stat((fds + '/' + entry->d_name).c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == device_) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

bool OrphanLock::FreeIfOrphaned()
{
    int locked = 0;
    if (ioctl(slave_, TIOCGEXCL, &locked) != 0 || !locked)
        return false;
    if (holder_ > 0 && HeldBy(holder_))
        return false; // the panel that took it is still there (the usual case: cheap)
    holder_ = -1;
    const int self = int(getpid());
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid > 0 && pid != self && HeldBy(pid)) {
                holder_ = pid;
                break;
            }
        }
        closedir(proc);
    }
    if (holder_ > 0)
        return false;
    return ioctl(slave_, TIOCNXCL) == 0;
}
