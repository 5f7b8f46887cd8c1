// The list of the machine's serial ports, as the port dialog shows it.
#pragma once

#include "link/virtualdir.h"

#include <string>
#include <vector>

// Real ports (their device paths) and the virtual ports published in
// VirtualSerialDir(), sorted as text with letter case ignored. Throws on failure.
std::vector<std::string> ListPortNames();

// Every symlink or character device in dir, by its full path. The directory is
// trusted only when it is ours and nobody else may write to it; otherwise it
// lists nothing.
std::vector<std::string> ListVirtualPorts(const std::string& dir);

void SortPortNames(std::vector<std::string>& names);

// A port name as the list shows it: up to its first NUL.
std::string PortListEntry(const std::string& name);

// A port name without blanks and control characters at either end.
std::string TrimPortName(const std::string& name);
