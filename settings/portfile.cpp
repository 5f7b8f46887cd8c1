#include "settings/portfile.h"

#include "settings/filebytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string PortFileKey(const std::string& port)
{
    const std::string dev = "/dev/";
    const std::string name = port.rfind(dev, 0) == 0 ? port.substr(dev.size()) : port;
    std::string key;
    for (const char c : name) {
        if (c == '%')
            key += "%25";
        else if (c == '/')
            key += "%2F";
        else
            key += c;
    }
    return key;
}

std::string PortFileName(const std::string& port)
{
    return "initfile-" + PortFileKey(port) + ".txt";
}

namespace {
// The lock file, opened without following a link and without blocking on
// what is no regular file (which is then not used); -1 when it cannot be.
int OpenLockFile(const std::string& path)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | flags); // another's file: a reader may lock it too
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}
} // namespace

TSettingsLock::TSettingsLock(const std::string& folder)
{
    if (!FileExists(folder))
        MakeFolders(folder);
    int fd = OpenLockFile(folder + InitLockName);
    if (fd < 0)
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        state_ = State::Held;
        return;
    }
    const int error = errno;
    ::close(fd);
    state_ = error == EWOULDBLOCK ? State::Busy : State::Unavailable;
}

TSettingsLock::~TSettingsLock()
{
    if (fd_ >= 0)
        ::close(fd_); // lifts the lock
}
