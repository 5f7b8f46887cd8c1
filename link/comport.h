// The serial-port component under the panel: a thin layer over QSerialPort that
// behaves the way the panel relies on it. Every failure is raised as an
// EComPort carrying the port's own message; a read time-out is not a failure.
//
// Line: 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS held
// inactive; exclusive use (a second opener fails). A port that another panel
// holds open, under whatever name (a link to it, its bare name), is not
// opened: its line is left as it is.
#pragma once

#include "link/serialline.h"

#include <QSerialPort>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct EComPort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The standard rates of the component, and the choice that means "use CustomBaudRate".
enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom
};

int StandardBaudRate(TBaudRate rate);

class TComPort final : public TSerialLine {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // The port's name: a device path (/dev/ttyUSB0), or a bare name looked up in /dev.
    const std::string& Port() const { return port_; }
    void setPort(const std::string& name);

    TBaudRate BaudRate() const { return baudRate_; }
    void setBaudRate(TBaudRate rate);
    int CustomBaudRate() const { return customBaudRate_; }
    void setCustomBaudRate(int rate);
    int RateInForce() const;

    bool Connected() const override { return serial_.isOpen(); }
    void Open();
    void Close();
    // Discards what was received and not read, and what is not yet sent.
    void ClearBuffer() override;
    void Write(const std::string& bytes) override;
    std::string Read(int count) override; // up to count bytes within ReadTimeoutMs
    void Pause(int ms) override; // the thread sleeps: nothing else of the panel runs meanwhile

    // The thread the port is used on from now on; called on the thread it is used on now.
    void MoveToThread(QThread* thread) { serial_.moveToThread(thread); }

    // Raised at the start of every close, while the port is still open.
    std::function<void()> OnBeforeClose;
    // Raised at the end of every open that succeeded.
    std::function<void()> OnOpened;

    static constexpr int ReadTimeoutMs = 250;
    static constexpr int QueueSize = 1024;
    static int WriteTimeoutMs(std::size_t count) { return 1000 + 100 * int(count); }

private:
    [[noreturn]] void Fail();
    void CloseSerial();
    void LockDevice();
    void UnlockDevice();
    void ApplyRate();
    void CheckAlive();
    bool Drained(qint64 timeoutLeftMs);
    bool HungUp() const; // the other end is gone (adapter unplugged)

    QSerialPort serial_;
    std::string port_ = "COM1";
    TBaudRate baudRate_ = br9600;
    int customBaudRate_ = 9600;
    int deviceLock_ = -1; // the device, held with an advisory lock while the port is open
    bool gone_ = false;
    bool undrained_ = false; // bytes may still wait in the driver after a write time-out
};
