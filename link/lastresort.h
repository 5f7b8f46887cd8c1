// The closing "OUT0" from any thread. The supply session's thread sends it at
// the end of every run (the window's close); when the window's thread is
// stuck (in the X connection, a file system that hangs), the watchdog armed
// by an ending signal (app/signals.h) sends it itself, straight to the port's
// descriptor. The two never send at once: whoever claims the line first
// sends, and the other leaves it alone. Once the watchdog or the exit hook
// has claimed the line, the session writes nothing more on it.
#pragma once

// The open port's descriptor, or -1: published by the port right after it
// opens and withdrawn before it closes.
void PublishLine(int fd);

// The session, around its closing "OUT0": false when the watchdog
// has already taken the line (the process is ending; send nothing).
bool BeginClosingOut0();
void EndClosingOut0();

// How many closing "OUT0"s the session has sent so far.
unsigned ClosingOut0Count();

// Around every write of the port: false when the line has been taken for the
// last "OUT0" (the write is dropped). The lock is held until the guard goes,
// so the last "OUT0" never follows a write under way.
class LineWriteGuard {
public:
    LineWriteGuard();
    ~LineWriteGuard();
    LineWriteGuard(const LineWriteGuard&) = delete;
    LineWriteGuard& operator=(const LineWriteGuard&) = delete;
    bool MayWrite() const { return mayWrite_; }

private:
    bool mayWrite_;
};

enum class LastResort {
    Sent,       // "OUT0" went to the port
    NoPort,     // no port is open: nothing to switch off
    Busy,       // the session is sending its own closing "OUT0" right now
    SentByMain, // the session sent one after sentBefore: nothing to do
};
// The watchdog's "OUT0", unless the session has sent one since it had
// sent sentBefore, or is sending one now. Safe from any thread.
LastResort SendLastResortOut0(unsigned sentBefore);

// At exit(): a port still open means the panel is ending past its own close
// (a library ending the process, as Qt does when the X connection breaks):
// "OUT0" goes straight to the port, and stderr says so. A panel that closed
// its port (every normal end) sends nothing more.
void SendOut0AtExit();
