#include "measure/recorder.h"

#include "control/commands.h"
#include "measure/record.h"
#include "settings/filebytes.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString NotRegular = QString::fromLatin1(NotRegularFile);

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString Name(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Opens path for writing without ever blocking (a FIFO without a reader would
// hold the poll for good) and only when it is a regular file.
int OpenRegular(const std::string& path, bool& created, QString& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = NotRegular;
        return -1;
    }
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENXIO ? NotRegular : Reason(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // swapped after the check
        why = NotRegular;
        ::close(fd);
        return -1;
    }
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        why = Reason(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

std::optional<QString> TRecorder::Start(const std::string& path)
{
    Stop();
    bool created = false;
    QString why;
    const int fd = OpenRegular(path, created, why);
    const std::string header = RecordHeader;
    if (fd >= 0) {
        const int error = WriteWhole(fd, header);
        if (error == 0) {
            fd_ = fd;
            path_ = path;
            kept_ = off_t(header.size());
            clock_.start();
            return std::nullopt;
        }
        why = Reason(error);
        ::close(fd);
        ::unlink(path.c_str()); // a file without its header holds nothing worth keeping
    }
    return QStringLiteral("The readings cannot be recorded to \"%1\": %2.").arg(Name(path), why);
}

void TRecorder::Stop()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

std::optional<QString> TRecorder::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    switch (event.kind) {
    case Kind::Voltage:
        if (event.value)
            volts_ = event.value;
        break;
    case Kind::Current:
        // A reading the supply did not answer is no measurement: no row.
        if (event.value && Recording())
            return WriteRow(*event.value);
        break;
    case Kind::Status:
        // An unanswered status read (after "OUT0", say) leaves the output unknown.
        output_ = event.status ? (*event.status & cmd::OutputBit ? 1 : 0) : -1;
        break;
    case Kind::SetVoltage:
        setVoltage_ = event.text;
        break;
    case Kind::SetCurrent:
        setCurrent_ = event.text;
        break;
    case Kind::Disconnected:
        // Whatever the next supply holds, it has not told it yet.
        volts_.reset();
        setVoltage_.clear();
        setCurrent_.clear();
        output_ = -1;
        break;
    case Kind::Closing:
        Stop();
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<QString> TRecorder::WriteRow(double amps)
{
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        Stop();
        return QStringLiteral("Recording stopped: \"%1\" was deleted. The rows recorded so far "
                              "went with it.")
            .arg(Name(path_));
    }
    RecordRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedMs = clock_.elapsed();
    row.volts = volts_;
    row.amps = amps;
    row.setVoltage = setVoltage_;
    row.setCurrent = setCurrent_;
    row.output = output_;
    const std::string line = RecordLine(row);
    // One write a row: it reaches the system at once, and a row that does not
    // go through whole is taken back, so the file ends with whole rows.
    const int error = WriteWhole(fd_, line);
    if (error == 0) {
        kept_ += off_t(line.size());
        return std::nullopt;
    }
    [[maybe_unused]] const int cut = ::ftruncate(fd_, kept_); // at worst a part row stays
    Stop();
    return QStringLiteral("Recording stopped: writing to \"%1\" failed: %2. The rows written so "
                          "far are kept.")
        .arg(Name(path_), Reason(error));
}
