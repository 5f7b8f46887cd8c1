// ka3005p-sim: a KA3005P power supply on a pseudo-terminal, published in the
// virtual-serial directory so that the panel's port dialog lists it.
#include "link/virtualdir.h"
#include "sim/linerate.h"
#include "sim/orphanlock.h"
#include "sim/supply.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
// The signal handlers only change this and the counter below; the main loop does the work they ask
// for, because logging and closing are not allowed inside a handler.
volatile std::sig_atomic_t stopRequested = 0;
// A count instead of a flag, so two presses handled between two passes of the loop toggle the
// output twice.
volatile std::sig_atomic_t panelPresses = 0; // SIGUSR1: the front panel's output key
// This is also the longest single wait of the main loop, so a signal that lands just before the
// wait begins is still noticed within about this time.
constexpr double LockLookMs = 500; // how often a killed panel's lock is looked for

// This text is a printf format: its one %s receives the virtual-serial directory, and a literal
// percent sign added here has to be doubled.
const char* const Usage =
    "Usage: ka3005p-sim [options]\n"
    "A simulated KA3005P power supply on a pseudo-terminal. It publishes the\n"
    "terminal as a link in the virtual-serial directory, where the panel's port\n"
    "dialog lists it, and runs until it is stopped (Ctrl-C).\n"
    "\n"
    "  --link PATH         publish the terminal here (default: %s/ka3005p-sim)\n"
    "  --identity TEXT     answer to *IDN? (default KORADKA3005PV2.0)\n"
    "  --load OHMS         resistive load on the output (default 10)\n"
    "  --open              no load at all\n"
    "  --led VOLTS         an LED instead of the resistor, its knee (10 mA) at VOLTS\n"
    "  --ovp-limit VOLTS   with OVP on, a set voltage above this trips (default 30)\n"
    "  --noise             a little measurement noise on VOUT1?/IOUT1?\n"
    "  --baud N            the supply's line rate (default 9600); another rate on\n"
    "                      the line garbles every answer\n"
    "Faults:\n"
    "  --silent            never answer\n"
    "  --short N           answer only the first N characters\n"
    "  --garbage           answer random bytes, NUL included\n"
    "  --delay MS          answer MS milliseconds late\n"
    "  --vanish-after S    close the terminal after S seconds, like an unplugged adapter\n"
    "  --log FILE          log every command and answer with a monotonic time in ms\n"
    "  SIGUSR1             press the front panel's output key (logged as PANEL)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

// The monotonic clock does not jump when the system time is set, so due times, pauses and log
// times can be compared with each other.
double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The default code 2 marks a mistake on the command line; callers pass 1 when a system call has
// failed.
[[noreturn]] void Die(const std::string& message, int code = 2)
{
    std::fprintf(stderr, "ka3005p-sim: %s\n", message.c_str());
    std::exit(code);
}

double Number(const char* option, const char* text, double min, double max)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Refuses overflow, empty text and trailing characters, so "10k" fails at the k. The range
    // test is written as a negation because NaN fails every comparison and would slip through a
    // plain "below min or above max".
    if (errno || end == text || *end || !(value >= min && value <= max)) {
        char range[64];
        std::snprintf(range, sizeof range, "from %g to %g", min, max);
        Die(std::string("--") + option + " needs a number " + range + ", got '" + text + "'");
    }
    return value;
}

int Whole(const char* option, const char* text, int min, int max)
{
    // The range is checked first, which keeps the conversion to int below defined. "1e3" is
    // accepted as 1000, while "9600.5" becomes 9600, differs from the value read and is refused.
    const double value = Number(option, text, min, max);
    if (value != double(int(value)))
        Die(std::string("--") + option + " needs a whole number, got '" + text + "'");
    return int(value);
}

SimOptions ParseOptions(int argc, char** argv)
{
    SimOptions o;
    o.link = VirtualSerialDir() + "/ka3005p-sim";
    // Numbering from 1 keeps the values clear of 0, which getopt_long returns for flag options,
    // and below '?', which it returns for errors. Inside this function the enumerator Log hides
    // the function of that name.
    enum {
        Link = 1,
        Identity,
        Load,
        Open,
        Noise,
        Baud,
        Silent,
        Short,
        Garbage,
        Delay,
        Vanish,
        Log,
        Ovp,
        Led,
        Help,
        Version
    };
    // Each long option returns its enumerator to the switch below; the row of zeros ends the table
    // and must stay last.
    static const option longOptions[] = {{"link", required_argument, nullptr, Link},
                                         {"identity", required_argument, nullptr, Identity},
                                         {"load", required_argument, nullptr, Load},
                                         {"open", no_argument, nullptr, Open},
                                         {"noise", no_argument, nullptr, Noise},
                                         {"baud", required_argument, nullptr, Baud},
                                         {"silent", no_argument, nullptr, Silent},
                                         {"short", required_argument, nullptr, Short},
                                         {"garbage", no_argument, nullptr, Garbage},
                                         {"delay", required_argument, nullptr, Delay},
                                         {"vanish-after", required_argument, nullptr, Vanish},
                                         {"log", required_argument, nullptr, Log},
                                         {"ovp-limit", required_argument, nullptr, Ovp},
                                         {"led", required_argument, nullptr, Led},
                                         {"help", no_argument, nullptr, Help},
                                         {"version", no_argument, nullptr, Version},
                                         {nullptr, 0, nullptr, 0}};
    // Silences getopt's own message, so that the one from Die is the only one printed.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case Link:
            o.link = optarg;
            break;
        case Identity:
            o.identity = optarg;
            break;
        case Load:
            // The lower bound keeps the load above zero, since Measure divides the set voltage by
            // it.
            o.load = Number("load", optarg, 0.001, 1e9);
            break;
        case Open:
            o.openCircuit = true;
            break;
        case Noise:
            o.noise = true;
            break;
        case Baud:
            o.baud = Whole("baud", optarg, 50, 4000000);
            break;
        case Silent:
            o.silent = true;
            break;
        case Short:
            // 0 is a valid length and cuts the whole answer away; the default of -1 means no cut.
            o.shortAnswer = Whole("short", optarg, 0, 1000);
            break;
        case Garbage:
            o.garbage = true;
            break;
        case Delay:
            o.delayMs = Whole("delay", optarg, 0, 600000);
            break;
        case Vanish:
            // 0 ends the run on the first pass of the loop; the negative default means the
            // terminal never vanishes by itself.
            o.vanishAfter = Number("vanish-after", optarg, 0, 1e6);
            break;
        case Log:
            o.log = optarg;
            break;
        case Ovp:
            o.ovpLimit = Number("ovp-limit", optarg, 0, 100);
            break;
        case Led:
            // At least 0.5 V keeps the knee above the 0.02 V that the LED's series resistance
            // drops at 10 mA, so the saturation current in LedVolts comes out positive. It also
            // keeps an LED apart from the default of 0, which selects the resistor.
            o.ledVolts = Number("led", optarg, 0.5, 20);
            break;
        case Help:
            std::printf(Usage, VirtualSerialDir().c_str());
            std::exit(0);
        case Version:
            std::puts("ka3005p-sim " KA_VERSION);
            std::exit(0);
        // An unknown option and an option without its value both arrive here.
        default:
            Die(std::string("unknown or incomplete option '") + argv[optind - 1] + "'; see --help");
        }
    }
    // getopt_long moves plain words behind the options, so a stray word is found here wherever it
    // stood on the command line.
    if (optind < argc)
        Die(std::string("unexpected argument '") + argv[optind] + "'; see --help");
    return o;
}

// Stays null without --log, and Log then does nothing.
FILE* logFile = nullptr;

void Log(const char* what, std::string_view bytes)
{
    if (!logFile)
        return;
    // Escaping keeps every entry on one line, even when the bytes hold a line break or a NUL.
    std::fprintf(logFile, "%.3f %s %s\n", NowMs(), what, Escaped(bytes).c_str());
    // Flushed at every entry, so a reader can follow the file live and a killed simulator loses no
    // finished entry.
    std::fflush(logFile);
}

void OnSignal(int) { stopRequested = 1; }
void OnPanelKey(int) { panelPresses = panelPresses + 1; }

// Publishes the terminal: the link's directory is made private when we create it.
void Publish(const std::string& target, const std::string& link)
{
    const std::string dir = link.substr(0, link.rfind('/'));
    // Makes one level only: a missing parent further up is an error. A directory that is already
    // there is used with the permissions it has.
    if (!dir.empty() && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        Die("cannot create " + dir + ": " + std::strerror(errno), 1);
    struct stat st {};
    // lstat looks at the link itself, so a link whose terminal no longer exists is found too; stat
    // would report nothing there, and symlink would then fail.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            Die(link + " exists and is not a link; not replacing it", 1);
        unlink(link.c_str()); // left behind by a simulator that was killed
    }
    if (symlink(target.c_str(), link.c_str()) != 0)
        Die("cannot create " + link + ": " + std::strerror(errno), 1);
}

// An answer waiting for its time. due is on the scale of NowMs, and the queue is kept in the order
// of due.
struct Pending {
    double due;
    std::string bytes;
};
} // namespace

// Sets up the terminal, then runs one loop in a single thread: apply panel presses, split and
// execute the input, send the answers that are due, look for an orphaned lock, and sleep until the
// next deadline or byte. A signal leads through a last reading of the input; vanishing skips it.
int main(int argc, char** argv)
{
    const SimOptions options = ParseOptions(argc, argv);
    // Opened for appending, so several runs can share one log.
    if (!options.log.empty() && !(logFile = std::fopen(options.log.c_str(), "a")))
        Die("cannot write the log " + options.log + ": " + std::strerror(errno), 1);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        Die(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno), 1);
    // ptsname returns a pointer to its own buffer, so the name is copied at once.
    const std::string slaveName = ptsname(master);
    // Holding the slave open keeps the master readable while no panel is connected.
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0)
        Die("cannot open " + slaveName + ": " + std::strerror(errno), 1);
    // Raw mode has to be set before a panel connects: with echo on, the terminal would send each
    // answer back as input, and line editing would hold commands until a line end that they do not
    // have.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
    // Without this the reading loop after a stop request would block once the input is used up,
    // because the slave held open here prevents an end of file.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    Publish(slaveName, options.link);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, OnPanelKey);
    std::printf("ka3005p-sim: %s -> %s\n", options.link.c_str(), slaveName.c_str());
    // Output to a pipe is buffered, so without the flush a program that starts the simulator would
    // not see the names while it runs.
    std::fflush(stdout);

    SupplyState state;
    // The fixed seed makes noise and garbage repeat from run to run for the same sequence of
    // commands.
    std::mt19937 random(12345);
    std::string input;
    std::deque<Pending> answers;
    double lastByte = NowMs();
    // Presses already applied; the loop catches up with panelPresses one by one.
    std::sig_atomic_t pressesSeen = 0;
    const double started = NowMs();
    // A killed panel's lock is lifted within about a second, so the next panel can open the port.
    OrphanLock orphan(slave);
    double lockLooked = started;

    while (!stopRequested) {
        const double now = NowMs();
        // Leaves the loop without stopRequested being set, so the input still waiting is neither
        // read nor logged.
        if (options.vanishAfter >= 0 && now - started >= options.vanishAfter * 1000.0) {
            Log("VANISH", "");
            break;
        }
        // Someone at the supply pressed its output key: the output changes
        // with nothing sent on the line.
        for (; pressesSeen != panelPresses; ++pressesSeen) {
            // A press changes the state directly and produces no answer, so a panel learns of it
            // only by asking for the status or the measured values.
            state.output = !state.output;
            Log("PANEL", state.output ? "OUT1" : "OUT0");
        }
        // Split what has come into commands and answer them.
        const bool quiet = now - lastByte >= QuietMs;
        while (!input.empty()) {
            const Token token = SplitCommand(input, quiet);
            // The start of a command stays in input until more bytes come or the line has been
            // quiet for QuietMs.
            if (token.length == 0)
                break;
            const std::string command = input.substr(0, token.length);
            input.erase(0, token.length);
            if (!token.known) {
                Log("IGNORED", command);
                continue;
            }
            Log("RX", command);
            // Executed even with --silent, so the supply's state still follows the commands and
            // only the answer is missing.
            std::string answer = Execute(state, command, options, random);
            if (answer.empty() || options.silent)
                continue;
            // The order matters: the cut comes first, random bytes then replace only what is left,
            // and the wrong rate garbles the result last.
            if (options.shortAnswer >= 0)
                answer.resize(std::min(answer.size(), std::size_t(options.shortAnswer)));
            if (options.garbage)
                for (char& c : answer)
                    c = char(random() & 0xff);
            // Read anew for each answer, since a panel may change its rate at any time. A rate
            // that cannot be read is 0, which never equals options.baud, so the answer is garbled.
            const int rate = LineRate(master);
            if (rate != options.baud)
                answer = Garble(answer);
            // Both the command and the answer take their time on the wire.
            const double wire =
                double(command.size() + answer.size()) * 10.0 * 1000.0 / options.baud;
            // A byte takes ten bit times with its start and stop bits: "*IDN?" with its
            // 16-character default answer is 21 bytes, or 21.875 ms at 9600. An answer is timed
            // from the end of the one before it, so answers never overlap, and with --delay 100
            // two commands sent together are answered after a little over 100 and 200 ms.
            const double after = answers.empty() ? now : std::max(now, answers.back().due);
            answers.push_back({after + wire + options.delayMs, answer});
        }
        // Due times never decrease along the queue, so looking at the front is enough. The clock
        // is read again because executing commands has taken time since the start of the pass.
        while (!answers.empty() && answers.front().due <= NowMs()) {
            const std::string& bytes = answers.front().bytes;
            if (write(master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN)
                Die(std::string("write: ") + std::strerror(errno), 1);
            Log("TX", bytes);
            // bytes refers to the front element, so the element goes only after the last use of
            // it.
            answers.pop_front();
        }

        // Only on a quiet line: a panel that polls is alive, and its answers never wait for this.
        if (answers.empty() && input.empty() && NowMs() - lastByte >= LockLookMs &&
            NowMs() - lockLooked >= LockLookMs) {
            // Noted before the search, so searches stay LockLookMs apart whether or not a lock is
            // lifted; a search may walk through all of /proc.
            lockLooked = NowMs();
            if (orphan.FreeIfOrphaned())
                Log("UNLOCKED", ""); // the panel that held the port is gone
        }

        // The sleep is cut to the nearest deadline: the next answer, the end of the pause that
        // completes a partial command, or the vanishing. A deadline left out here would be met up
        // to 500 ms late.
        double wait = LockLookMs;
        if (!answers.empty())
            wait = std::min(wait, answers.front().due - NowMs());
        if (!input.empty())
            wait = std::min(wait, lastByte + QuietMs - NowMs());
        if (options.vanishAfter >= 0)
            wait = std::min(wait, started + options.vanishAfter * 1000.0 - NowMs());
        pollfd pfd{master, POLLIN, 0};
        // To the microsecond: whole milliseconds would put up to one more on every answer.
        wait = std::max(0.0, wait);
        // For example, 31.25 ms becomes 0 seconds and 31250000 nanoseconds.
        const timespec timeout{time_t(wait / 1000.0), long(std::fmod(wait, 1000.0) * 1e6)};
        // A signal ends the wait early with -1; the read is then skipped and the loop looks at the
        // signal counters at once.
        const int ready = ppoll(&pfd, 1, &timeout, nullptr);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            char buf[4096];
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) {
                input.append(buf, std::size_t(got));
                // Each arrival restarts the pause, so a command sent slowly stays whole as long as
                // its gaps are below QuietMs.
                lastByte = NowMs();
            }
        }
    }
    if (stopRequested) {
        // Asked to end: what the panel wrote before that is on the line already,
        // so it is read and logged (not answered) as the supply would have seen it.
        char buf[4096];
        for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;)
            input.append(buf, std::size_t(got));
        while (!input.empty()) {
            // Passing quiet as true means nothing is waited for: every call on non-empty input
            // returns at least one byte, so the loop ends, and an unfinished command name is
            // logged as ignored.
            const Token token = SplitCommand(input, true);
            if (token.length == 0)
                break;
            Log(token.known ? "RX" : "IGNORED", input.substr(0, token.length));
            input.erase(0, token.length);
        }
    }
    close(master);
    close(slave);
    // The link is removed last of the three, so no new simulator's terminal is involved: its name
    // pointed to the one just closed.
    unlink(options.link.c_str());
    if (logFile)
        std::fclose(logFile);
    return 0;
}
