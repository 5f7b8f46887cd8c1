// Where virtual serial ports (the simulated supply among them) publish themselves.
#pragma once

#include <string>

// $XDG_RUNTIME_DIR/virtual-serial, or /tmp/virtual-serial-<uid> without it.
std::string VirtualSerialDir();
