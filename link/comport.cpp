#include "link/comport.h"

#include "link/lastresort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

int StandardBaudRate(TBaudRate rate)
{
    static constexpr int rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                    19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rate == brCustom ? 0 : rates[rate];
}

namespace {
// The name under which QSerialPort opens the port whose name has these bytes.
QString DeviceName(const std::string& port)
{
    const QString name = QFile::decodeName(QByteArray(port.data(), qsizetype(port.size())));
    if (QFile::encodeName(name).toStdString() == port)
        return name;
    // Qt names devices by text; a name whose bytes are not valid text (a virtual
    // port's link) is reached by where it leads.
    char resolved[PATH_MAX];
    if (realpath(port.c_str(), resolved))
        return QFile::decodeName(resolved);
    return name;
}
} // namespace

TComPort::TComPort()
{
    // An unplugged adapter shows up as a resource error, often outside any of our
    // calls (the port's read notifier sees the hang-up). Remember it; the next
    // operation reports it once and closes the port.
    // A read that meets the hang-up first comes as a read error (end of file).
    QObject::connect(&serial_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError || (e == QSerialPort::ReadError && HungUp()))
            gone_ = true;
    });
}

bool TComPort::HungUp() const
{
    pollfd line{int(serial_.handle()), POLLIN, 0};
    return serial_.isOpen() && ::poll(&line, 1, 0) > 0 &&
           (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

TComPort::~TComPort()
{
    OnBeforeClose = nullptr; // whoever handled it may be half gone by now
    OnOpened = nullptr;
    CloseSerial();
}

void TComPort::CloseSerial()
{
    PublishLine(-1); // the watchdog's last-resort "OUT0" must not reach a reused descriptor
    serial_.close();
    UnlockDevice();
}

// Two panels on one bench never share a supply: the device is locked (flock)
// before the port is opened, so a second panel's open is refused before it
// could set the line of the first one's supply. The lock sits on the device
// itself, whatever name leads there, holds for root too, and goes with the
// process. Where the device cannot be opened for it, the port's own open
// fails and says why.
void TComPort::LockDevice()
{
    UnlockDevice();
    QString location = serial_.portName();
    if (!location.startsWith(QLatin1Char('/')) && !location.startsWith(QLatin1String("./")) &&
        !location.startsWith(QLatin1String("../")))
        location.prepend(QLatin1String("/dev/")); // where QSerialPort looks a bare name up
    const int fd = ::open(QFile::encodeName(location).constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            throw EComPort("The port is in use by another panel");
        return;
    }
    deviceLock_ = fd;
}

void TComPort::UnlockDevice()
{
    if (deviceLock_ >= 0)
        ::close(deviceLock_);
    deviceLock_ = -1;
}

void TComPort::Fail()
{
    std::string message = serial_.errorString().toStdString();
    if (gone_ || serial_.error() == QSerialPort::ResourceError || HungUp()) {
        // The read error of a hang-up carries whatever errno was left over.
        if (serial_.error() != QSerialPort::ResourceError)
            message = std::strerror(EIO);
        // The device has gone: there is nothing left to discard, so close without
        // OnBeforeClose. Exchanges on the closed port then do nothing instead of
        // failing on every poll tick; the user reconnects through the port dialog.
        gone_ = false;
        CloseSerial();
    }
    serial_.clearError();
    throw EComPort(message);
}

void TComPort::CheckAlive()
{
    if (gone_)
        Fail();
}

int TComPort::RateInForce() const
{
    return baudRate_ == brCustom ? customBaudRate_ : StandardBaudRate(baudRate_);
}

void TComPort::ApplyRate()
{
    if (!serial_.isOpen())
        return;
    if (!serial_.setBaudRate(RateInForce()))
        Fail();
    serial_.clearError();
}

void TComPort::setBaudRate(TBaudRate rate)
{
    if (rate == baudRate_)
        return;
    baudRate_ = rate;
    ApplyRate();
}

void TComPort::setCustomBaudRate(int rate)
{
    if (rate == customBaudRate_)
        return;
    customBaudRate_ = rate;
    if (baudRate_ == brCustom)
        ApplyRate();
}

void TComPort::setPort(const std::string& name)
{
    if (name == port_)
        return;
    const bool wasOpen = Connected();
    if (wasOpen)
        Close();
    port_ = name;
    if (wasOpen)
        Open();
}

void TComPort::Open()
{
    if (Connected())
        return;
    gone_ = false;
    serial_.clearError();
    if (port_.empty())
        throw EComPort("No port name");
    serial_.setPortName(DeviceName(port_));
    serial_.setReadBufferSize(QueueSize);
    LockDevice();
    if (!serial_.open(QIODevice::ReadWrite)) {
        UnlockDevice();
        Fail();
    }
    const bool settled =
        serial_.setBaudRate(RateInForce()) && serial_.setDataBits(QSerialPort::Data8) &&
        serial_.setParity(QSerialPort::NoParity) && serial_.setStopBits(QSerialPort::OneStop) &&
        serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!settled) {
        const std::string message = serial_.errorString().toStdString();
        CloseSerial();
        throw EComPort(message);
    }
    serial_.clearError(); // a custom rate can leave a note behind although it was set
    // A pseudo-terminal has no modem lines: the call fails as "not supported" or
    // with no error at all. That is no failure; any other error is.
    for (bool ok : {serial_.setDataTerminalReady(false), serial_.setRequestToSend(false)}) {
        const QSerialPort::SerialPortError e = serial_.error();
        if (!ok && e != QSerialPort::NoError && e != QSerialPort::UnsupportedOperationError) {
            const std::string message = serial_.errorString().toStdString();
            CloseSerial();
            throw EComPort(message);
        }
        serial_.clearError();
    }
    PublishLine(int(serial_.handle()));
    if (OnOpened)
        OnOpened();
}

void TComPort::Close()
{
    if (!Connected())
        return;
    if (OnBeforeClose) {
        try {
            OnBeforeClose();
        } catch (...) {
            CloseSerial();
            throw;
        }
    }
    CloseSerial();
}

void TComPort::ClearBuffer()
{
    CheckAlive();
    // Write() returns only once its bytes have left, so output is pending only
    // after a write time-out. Flushing output otherwise is not harmless: on a
    // pseudo-terminal it drops what the other end has not read yet.
    const auto directions = undrained_ ? QSerialPort::AllDirections : QSerialPort::Input;
    if (!serial_.clear(directions))
        Fail();
    undrained_ = false;
}

bool TComPort::Drained(qint64 timeoutLeftMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int queued = 0;
        if (ioctl(int(serial_.handle()), TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true; // nothing left in the driver (or it cannot tell)
        if (clock.elapsed() >= timeoutLeftMs)
            return false;
        QThread::usleep(500);
    }
}

void TComPort::Write(const std::string& bytes)
{
    CheckAlive();
    if (bytes.empty())
        return;
    const LineWriteGuard line;
    if (!line.MayWrite())
        return; // the panel is ending: its last "OUT0" has gone out, or goes out now
    if (serial_.write(bytes.data(), qint64(bytes.size())) < 0)
        Fail();
    QElapsedTimer clock;
    clock.start();
    const int timeout = WriteTimeoutMs(bytes.size());
    while (serial_.bytesToWrite() > 0) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0) {
            undrained_ = true; // the write time-out has passed; the next discard drops the rest
            return;
        }
        if (!serial_.waitForBytesWritten(int(left))) {
            if (serial_.error() != QSerialPort::TimeoutError)
                Fail();
            serial_.clearError();
        }
    }
    // Complete means on the line, not just handed to the driver.
    if (!Drained(timeout - clock.elapsed()))
        undrained_ = true;
}

void TComPort::Pause(int ms) { QThread::msleep(ms); }

std::string TComPort::Read(int count)
{
    CheckAlive();
    if (count <= 0)
        return {};
    QElapsedTimer clock;
    clock.start();
    while (serial_.bytesAvailable() < count) {
        const qint64 left = ReadTimeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        if (!serial_.waitForReadyRead(int(left))) {
            if (serial_.error() != QSerialPort::TimeoutError)
                Fail();
            serial_.clearError();
            break;
        }
    }
    const QByteArray got = serial_.read(count);
    if (gone_ && got.isEmpty())
        Fail();
    return std::string(got.constData(), std::size_t(got.size()));
}
