// The list of the machine's serial ports, as the port dialog shows it.
#pragma once

#include <string>
#include <vector>

// Real ports (their device paths) and the virtual ports published in
// VirtualSerialDir(), sorted as text with letter case ignored. Throws on failure.
std::vector<std::string> ListPortNames();

// Where virtual serial ports (the simulated supply among them) publish themselves:
// $XDG_RUNTIME_DIR/virtual-serial, or /tmp/virtual-serial-<uid> without it.
std::string VirtualSerialDir();

// Every symlink or character device in dir, by its full path. The directory is
// trusted only when it is ours and nobody else may write to it; otherwise it
// lists nothing.
std::vector<std::string> ListVirtualPorts(const std::string& dir);

void SortPortNames(std::vector<std::string>& names);

// A port name as the list shows it: up to its first NUL.
std::string PortListEntry(const std::string& name);

// A port name without blanks and control characters at either end.
std::string TrimPortName(const std::string& name);
