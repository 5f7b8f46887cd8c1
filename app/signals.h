// Ending by a signal as by the "End" button. SIGTERM (logout, shutdown,
// kill), SIGINT (Ctrl-C in the terminal) and SIGHUP (the terminal closed)
// close the main window, so "OUT0" still goes out last and the settings are
// written. The handler only writes a byte into a pipe; the window is closed
// from the event loop, between two handlers, never in the middle of one.
#pragma once

class QWidget;

void CloseOnSignals(QWidget* window);

// A write to a pipe or socket whose reader has gone fails with EPIPE, as any
// other write failure, instead of ending the process with the output still on.
void IgnoreBrokenPipe();
