#include "link/comport.h"

#include <QElapsedTimer>

int StandardBaudRate(TBaudRate rate)
{
    static constexpr int rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                    19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return rate == brCustom ? 0 : rates[rate];
}

TComPort::TComPort()
{
    // An unplugged adapter shows up as a resource error, often outside any of our
    // calls (the port's read notifier sees the hang-up). Remember it; the next
    // operation reports it once and closes the port.
    QObject::connect(&serial_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError)
            gone_ = true;
    });
}

TComPort::~TComPort() { Close(); }

void TComPort::Fail()
{
    const std::string message = serial_.errorString().toStdString();
    if (gone_ || serial_.error() == QSerialPort::ResourceError) {
        // The device has gone: there is nothing left to discard, so close without
        // OnBeforeClose. Exchanges on the closed port then do nothing instead of
        // failing on every poll tick; the user reconnects through the port dialog.
        gone_ = false;
        serial_.close();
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
    serial_.setPortName(QString::fromLocal8Bit(port_.data(), qsizetype(port_.size())));
    serial_.setReadBufferSize(QueueSize);
    if (!serial_.open(QIODevice::ReadWrite))
        Fail();
    const bool settled = serial_.setBaudRate(RateInForce()) &&
                         serial_.setDataBits(QSerialPort::Data8) &&
                         serial_.setParity(QSerialPort::NoParity) &&
                         serial_.setStopBits(QSerialPort::OneStop) &&
                         serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!settled) {
        const std::string message = serial_.errorString().toStdString();
        serial_.close();
        throw EComPort(message);
    }
    // A pseudo-terminal has no modem lines; "not supported" is no failure there.
    for (bool ok : {serial_.setDataTerminalReady(false), serial_.setRequestToSend(false)}) {
        if (!ok && serial_.error() != QSerialPort::UnsupportedOperationError) {
            const std::string message = serial_.errorString().toStdString();
            serial_.close();
            throw EComPort(message);
        }
        serial_.clearError();
    }
}

void TComPort::Close()
{
    if (!Connected())
        return;
    if (OnBeforeClose) {
        try {
            OnBeforeClose();
        } catch (...) {
            serial_.close();
            throw;
        }
    }
    serial_.close();
}

void TComPort::ClearBuffer()
{
    CheckAlive();
    if (!serial_.clear(QSerialPort::AllDirections))
        Fail();
}

void TComPort::Write(const std::string& bytes)
{
    CheckAlive();
    if (bytes.empty())
        return;
    if (serial_.write(bytes.data(), qint64(bytes.size())) < 0)
        Fail();
    QElapsedTimer clock;
    clock.start();
    const int timeout = WriteTimeoutMs(bytes.size());
    while (serial_.bytesToWrite() > 0) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0)
            return; // the write time-out has passed; what is left goes with the next discard
        if (!serial_.waitForBytesWritten(int(left))) {
            if (serial_.error() != QSerialPort::TimeoutError)
                Fail();
            serial_.clearError();
        }
    }
}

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
