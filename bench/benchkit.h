// What the benchmarks against the simulated supply share: the simulator as a
// child process on a link of its own, the panel connected to it, and the
// clocks they are measured by.
#pragma once

#include <functional>
#include <memory>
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

// Needs the simulator and a number after the program's name (prints usage and
// exits with 2 otherwise) and puts Qt on the offscreen platform unless another
// one is asked for. Call it before the application object is made.
void StartBench(int argc, const char* usage);

// A panel, shown, that has opened the supply's port and identified it as OK in
// the port dialog does, and let the read-back after it settle. ownThread: its
// session then polls on a thread of its own, as the panel runs; otherwise on
// the bench's thread, for a bench that drives a run or a server from there.
std::unique_ptr<TForm1> ConnectedPanel(const BenchSupply& supply, bool ownThread = false);

// Runs the event loop for ms milliseconds, or until done() holds.
void Run(int ms, const std::function<bool()>& done = {});

double CpuSeconds(); // user and system time of this process

// Measurements the simulator logged (VOUT1? and IOUT1?, or IOUT1? only).
int LoggedReadings(const std::string& log, bool currentOnly = false);

// One reading's time on the line at 9600 bit/s: the 100 ms pause, then six
// characters out and five back of 10 bits each; its inverse is the ceiling.
inline constexpr double ReadingMs = 100.0 + (6 + 5) * 10.0 * 1000.0 / 9600.0;
