// Ending by a signal as by the "End" button. SIGTERM (logout, shutdown,
// kill), SIGINT (Ctrl-C in the terminal) and SIGHUP (the terminal closed)
// close the main window, so "OUT0" still goes out last and the settings are
// written. The handler only writes a byte into a pipe; the window is closed
// from the event loop, between two handlers, never in the middle of one.
//
// The signal also arms a watchdog thread. Should the window's thread be stuck
// (a hung X connection, say) and the panel not have ended 3 s later, the
// watchdog sends "OUT0" straight to the port (the supply session polling on
// meanwhile writes nothing more) and ends the panel with status 1 and a line
// on stderr. It leaves the line alone while the session's own closing "OUT0"
// goes out (link/lastresort.h).
//
// For the tests only: with KA3005P_TEST_STALL_ON_USR1 set in the environment,
// SIGUSR1 blocks the window's thread for good.
#pragma once

#include <functional>

class QWidget;

// Catches the signals from now on: called first thing, before anything that
// can block or show a box (reading the settings, the box of a failed read).
// A signal that comes before the main window is handed over ends the program
// without touching anything: no port is open yet, nothing is to be switched
// off, and the settings are not written from a half-made window.
void CatchEndSignals();

// Once the application object exists: signals are taken from the event loop
// (the main one, or a box's own).
void WatchEndSignals();

// From now on a signal closes window ("OUT0", then the settings).
// stopTicks stops every timer of the window and its session: after a close
// that failed (its settings not saved) no tick may follow the closing "OUT0".
void CloseOnSignals(QWidget* window, std::function<void()> stopTicks);

// A signal came before CloseOnSignals: the program is to end at once.
bool EndedBySignal();

// A write to a pipe or socket whose reader has gone fails with EPIPE, as any
// other write failure, instead of ending the process with the output still on.
void IgnoreBrokenPipe();
