#include "settings/filebytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void RaiseErrno(int error) { throw std::runtime_error(std::strerror(error)); }

void WriteAll(int fd, const std::string& bytes)
{
    if (const int error = WriteWhole(fd, bytes))
        RaiseErrno(error);
}

// Writes, flushes to the disk and closes fd; raises the first failure.
void WriteAndClose(int fd, const std::string& bytes)
{
    try {
        WriteAll(fd, bytes);
        if (::fsync(fd) != 0 && errno != EINVAL)
            RaiseErrno(errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        RaiseErrno(errno);
}

bool Ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The user's own regular file that the user means to be written: its owner's
// write permission set (root, too, leaves a read-only file alone) and the
// system allowing it (not on a read-only mount).
bool WritableFile(const std::string& path, const struct stat& st)
{
    return S_ISREG(st.st_mode) && Ours(st) && (st.st_mode & S_IWUSR) != 0 &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderWritable(const std::string& path)
{
    return ::faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

mode_t NewFileMode(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777; // the replaced file keeps its permissions
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where writing a new file beside path and putting it in path's place stopped.
enum class SaveStep { Done, NotCreated, NotWritten, NotRenamed };
struct SaveEnd {
    SaveStep step;
    int error; // errno of what failed
};

// The bytes go into a new file beside path, reach the disk, are checked and
// then take path's place (a link there is replaced itself). On any failure
// the new file is removed and path is as it was.
SaveEnd WriteBeside(const std::string& path, const std::string& bytes)
{
    const mode_t mode = NewFileMode(path);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return {SaveStep::NotCreated, errno};
    int error = ::fchmod(fd, mode) == 0 ? WriteWhole(fd, bytes) : errno;
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) != 0)
        error = errno;
    if (error == 0 && std::size_t(st.st_size) != bytes.size())
        error = EIO; // what reached the disk is not what was written
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return {SaveStep::NotWritten, error};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return {SaveStep::NotRenamed, error};
    }
    return {SaveStep::Done, 0};
}

bool ReplaceByNewFile(const std::string& path, const std::string& bytes)
{
    const SaveEnd end = WriteBeside(path, bytes);
    // No new file (no space for one, a folder changed meanwhile) or no rename
    // (a folder in the way, a sticky folder): not saved, and nothing to say.
    if (end.step == SaveStep::NotWritten)
        RaiseErrno(end.error);
    return end.step == SaveStep::Done;
}

bool RewriteInPlace(const std::string& path, const std::string& bytes)
{
    // No link is followed and nothing blocks; what was opened is checked again,
    // since the name may have changed hands since it was looked at.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Ours(st) || st.st_nlink != 1 ||
        (st.st_mode & S_IWUSR) == 0) {
        ::close(fd);
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        RaiseErrno(error);
    }
    WriteAndClose(fd, bytes);
    return true;
}
} // namespace

int WriteWhole(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += std::size_t(n);
    }
    return 0;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> SaveFileWhole(const std::string& path, const std::string& bytes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::string(NotRegularFile); // never opened: a FIFO would block, a device act
    std::string target = path;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file the link names takes the bytes, and the link stays.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return std::string(std::strerror(errno));
        target = resolved;
        std::free(resolved);
    }
    const SaveEnd end = WriteBeside(target, bytes);
    if (end.step == SaveStep::Done)
        return std::nullopt;
    return std::string(std::strerror(end.error));
}

bool ReadFileChunks(const std::string& path, std::size_t limit,
                    const std::function<void(std::string_view)>& onChunk)
{
    auto checkRegular = [](const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            RaiseErrno(EISDIR);
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error(NotRegularFile);
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        RaiseErrno(errno);
    checkRegular(st); // a device is never opened: opening one may act on it
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        RaiseErrno(errno);
    char chunk[65536];
    std::size_t left = limit;
    bool whole = true;
    try {
        if (::fstat(fd, &st) != 0)
            RaiseErrno(errno);
        checkRegular(st); // the name may have changed meanwhile
        for (;;) {
            // One byte past the limit tells whether there is more.
            const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, left + 1));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                RaiseErrno(errno);
            whole = std::size_t(got) <= left;
            const std::size_t taken = std::min(std::size_t(got), left);
            if (taken > 0)
                onChunk(std::string_view(chunk, taken));
            left -= taken;
            if (got == 0 || !whole)
                break;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    onChunk({});
    return whole;
}

std::string ReadFileUpTo(const std::string& path, std::size_t limit)
{
    std::string bytes;
    ReadFileChunks(path, limit, [&](std::string_view chunk) { bytes.append(chunk); });
    return bytes;
}

void ReadInitFile(const std::string& path, InitSettings& settings,
                  const std::function<void(const std::string&)>& onDiagnostic)
{
    std::string partial;
    bool afterCR = false;
    auto onLine = [&](std::string_view line) {
        if (const std::optional<std::string> diagnostic = ApplyInitLine(line, settings))
            onDiagnostic(*diagnostic);
    };
    const bool whole = ReadFileChunks(path, InitMaxBytes, [&](std::string_view chunk) {
        SplitInitLines(chunk, chunk.empty(), partial, afterCR, onLine);
    });
    if (!whole)
        onDiagnostic(InitTooLong);
}

SaveWay SaveWayFor(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT && FolderWritable(path) ? SaveWay::NewFile : SaveWay::None;
    if (S_ISLNK(st.st_mode)) // replaced itself in the user's folder, never followed
        return Ours(st) && FolderWritable(path) ? SaveWay::NewFile : SaveWay::None;
    if (!WritableFile(path, st))
        return SaveWay::None;
    if (FolderWritable(path))
        return SaveWay::NewFile;
    return st.st_nlink == 1 ? SaveWay::InPlace : SaveWay::None;
}

bool ReplaceFile(const std::string& path, const std::string& bytes)
{
    switch (SaveWayFor(path)) {
    case SaveWay::NewFile:
        return ReplaceByNewFile(path, bytes);
    case SaveWay::InPlace:
        return RewriteInPlace(path, bytes);
    case SaveWay::None:
        break;
    }
    return false;
}

std::string FolderFor(const std::string& name, const std::string& preferred,
                      const std::string& fallback)
{
    struct stat st {};
    if (::stat(preferred.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH))
        return fallback; // anyone could plant a file in a folder that everyone may write
    return SaveWayFor(preferred + name) == SaveWay::None ? fallback : preferred;
}

void MakeFolders(const std::string& folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700); // those that exist stay as they are
    ::mkdir(folder.c_str(), 0700);
}
