// The closing "OUT0" from any thread. The window's thread sends it at the end
// of every run (FormClose); when that thread is stuck (in the X connection, a
// file system that hangs), the watchdog armed by an ending signal
// (app/signals.h) sends it itself, straight to the port's descriptor. The two
// never send at once: whoever claims the line first sends, and the other
// leaves it alone.
#pragma once

// The open port's descriptor, or -1: published by the port right after it
// opens and withdrawn before it closes.
void PublishLine(int fd);

// The window's thread, around its closing "OUT0": false when the watchdog
// has already taken the line (the process is ending; send nothing).
bool BeginClosingOut0();
void EndClosingOut0();

// How many closing "OUT0"s the window's thread has sent so far.
unsigned ClosingOut0Count();

enum class LastResort {
    Sent,       // "OUT0" went to the port
    NoPort,     // no port is open: nothing to switch off
    Busy,       // the window's thread is sending its own "OUT0" right now
    SentByMain, // the window's thread sent one after sentBefore: nothing to do
};
// The watchdog's "OUT0", unless the window's thread has sent one since it had
// sent sentBefore, or is sending one now. Safe from any thread.
LastResort SendLastResortOut0(unsigned sentBefore);

// At exit(): a port still open means the panel is ending past its own close
// (a library ending the process, as Qt does when the X connection breaks):
// "OUT0" goes straight to the port, and stderr says so. A panel that closed
// its port (every normal end) sends nothing more.
void SendOut0AtExit();
