/*
 * Keeps a file open that grows by whole rows. Open gets a descriptor from OpenRegular, writes the
 * header and notes its length in kept_; Append adds a row and moves kept_ on, or cuts the file
 * back to kept_ and closes it; Sync pushes the rows to the disk. Open has to succeed before Append
 * is called, as Append uses fd_ untested.
 */
#include "measure/rowfile.h"

#include "settings/filebytes.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Opens path for writing without ever blocking (a FIFO without a reader would
// hold the poll for good) and only when it is a regular file.
int OpenRegular(const std::string& path, QString& why)
{
    const QString notRegular = QString::fromLatin1(NotRegularFile);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = notRegular;
        return -1;
    }
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // An existing file is opened without O_TRUNC, so its content stays until fstat has shown what
    // was opened.
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENXIO ? notRegular : Reason(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // swapped after the check
        why = notRegular;
        ::close(fd);
        return -1;
    }
    // Only now is the old content dropped. Setting the flags to 0 clears O_NONBLOCK, which only
    // the open needed.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        why = Reason(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

QString ShownName(const std::string& path) { return QFile::decodeName(path.c_str()); }

std::optional<QString> TRowFile::Open(const std::string& path, const std::string& header)
{
    Close();
    QString why;
    const int fd = OpenRegular(path, why);
    if (fd < 0)
        return why;
    const int error = WriteWhole(fd, header);
    if (error != 0) {
        ::close(fd);
        ::unlink(path.c_str()); // a file without its header holds nothing worth keeping
        return Reason(error);
    }
    fd_ = fd;
    path_ = path;
    kept_ = off_t(header.size());
    return std::nullopt;
}

void TRowFile::Close()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

TRowFile::Failure TRowFile::Append(const std::string& row, QString& why)
{
    struct stat st {};
    // A deleted file still takes writes through its descriptor, but the rows would vanish on
    // close.
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        Close();
        return Failure::Deleted;
    }
    const int error = WriteWhole(fd_, row);
    if (error == 0) {
        kept_ += off_t(row.size());
        return Failure::None;
    }
    // With 50 bytes of whole rows and 12 of a failed one, the file goes from 62 back to 50.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, kept_); // at worst a part row stays
    Close();
    why = Reason(error);
    return Failure::Write;
}

std::optional<QString> TRowFile::Sync()
{
    if (fd_ >= 0 && ::fsync(fd_) != 0)
        return Reason(errno);
    return std::nullopt;
}
