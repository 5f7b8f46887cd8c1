// What the benchmarks against the simulated supply share: the simulator as a
// child process on a link of its own, the panel connected to it, and the
// clocks they are measured by.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class TForm1;

struct BenchSupply {
    std::string dir;  // a scratch folder, with a trailing '/'
    std::string link; // the simulator's port
    std::string log;  // its --log
    pid_t pid = -1;
};

// Starts the simulator with --link, --log and args, and waits for its port.
BenchSupply StartBenchSupply(const char* simExecutable, const std::vector<std::string>& args);

// Opens the supply's port and identifies it, as OK in the port dialog does.
void ConnectBenchPanel(TForm1& form, const BenchSupply& supply);

// Runs the event loop for ms milliseconds, or until done() holds.
void Run(int ms, const std::function<bool()>& done = {});

double CpuSeconds(); // user and system time of this process
