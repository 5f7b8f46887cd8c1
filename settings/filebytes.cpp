#include "settings/filebytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void RaiseErrno(int error) { throw std::runtime_error(std::strerror(error)); }

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            RaiseErrno(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

mode_t NewFileMode(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777; // the replaced file keeps its permissions
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& onChunk)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseErrno(errno);
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            RaiseErrno(error);
        }
        try {
            onChunk(std::string_view(chunk, std::size_t(got)));
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (got == 0)
            break;
    }
    ::close(fd);
}

bool ReplaceFile(const std::string& path, const std::string& bytes)
{
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    const bool inPlace = fd < 0;
    if (inPlace) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
    }
    try {
        if (!inPlace && ::fchmod(fd, NewFileMode(path)) != 0)
            RaiseErrno(errno);
        WriteAll(fd, bytes);
        if (::fsync(fd) != 0 && errno != EINVAL)
            RaiseErrno(errno);
        const int fdToClose = fd;
        fd = -1;
        if (::close(fdToClose) != 0)
            RaiseErrno(errno);
        if (!inPlace && ::rename(temp.c_str(), path.c_str()) != 0)
            RaiseErrno(errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        if (!inPlace)
            ::unlink(temp.c_str());
        throw;
    }
    return true;
}

std::string FolderFor(const std::string& name, const std::string& preferred,
                      const std::string& fallback)
{
    if (FileExists(preferred + name) || ::access(preferred.c_str(), W_OK | X_OK) == 0)
        return preferred;
    return fallback;
}

void MakeFolders(const std::string& folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700); // those that exist stay as they are
    ::mkdir(folder.c_str(), 0700);
}
