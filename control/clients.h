// What the servers see of the supply session: the metrics server reads the
// state; the control socket also sends a script's commands. Neither reaches
// the window.
#pragma once

#include <string>

class SupplyInfo {
public:
    virtual bool Polling() const = 0;   // connected and the poll runs
    virtual bool Connected() const = 0; // the port is open
    virtual std::string Identity() const = 0; // as the supply answered at connection
    virtual std::string Port() const = 0;

protected:
    ~SupplyInfo() = default;
};

class ScriptSupply : public SupplyInfo {
public:
    virtual bool RunActive() const = 0; // a sequence or a sweep holds the line
    virtual bool QueueEmpty() const = 0;
    // Queued into an empty queue; the status read after it takes one byte.
    virtual void SendFromScript(const std::string& command) = 0;
    virtual bool ReadBackPending() const = 0; // a set-point read-back is due
    virtual void ReadBackNow() = 0;           // reads both set-points back at once
    virtual void RequestReadBack() = 0;       // both read back 500 ms from now

protected:
    ~ScriptSupply() = default;
};
