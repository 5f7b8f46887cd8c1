// Test helpers: a pseudo-terminal peer that plays the supply, a watcher that
// reads and dismisses modal boxes, and waiting with the event loop running.
#pragma once

#include <QEvent>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// gtest shows a QString as its text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Input as the user gives it, delivered straight to target.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at = {10, 10},
               Qt::MouseButton button = Qt::LeftButton);
void SendKey(QWidget* target, QEvent::Type type, Qt::Key key);

// Puts path into a file dialog's file name field and presses Enter.
void TypeIntoFileDialog(QWidget* fileDialog, const std::string& path);

// Runs the event loop for ms milliseconds, or until done() holds. Alone, it
// is a window in which something must not happen, or the elapsed time a
// test is about; to wait for something, WaitUntil.
void Pump(int ms, const std::function<bool()>& done = {});

// How long a wait for a condition may take before the test gives up: only a
// test that would hang meets it, so it leaves a loaded machine room.
constexpr int Patience = 20000;

// Runs the event loop until done() holds or deadlineMs pass; says whether it held.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs = Patience);

// The gaps (ms) before the commands in the simulator's log show the panel's
// 100 ms pause. The panel keeps at least 100 ms (the pseudo-terminal tests
// measure that exactly); the log's times also carry the simulator's wake-up
// delays, which a loaded machine makes tens of milliseconds now and then: so
// the typical gap is the pause, and a short one is a late stamp, seldom.
void ExpectPacedGaps(std::vector<double> gaps);

// A pseudo-terminal whose master the test holds; the panel opens SlavePath().
// With a responder, a thread answers every chunk that arrives (one command per
// write, since the panel pauses 100 ms before every command).
class PtyPeer {
public:
    using Responder = std::function<std::string(const std::string& command)>;
    explicit PtyPeer(Responder responder = {});
    ~PtyPeer();

    const std::string& SlavePath() const { return slave_; }
    void Send(const std::string& bytes); // puts bytes on the line to the panel
    std::string Received();              // everything the panel wrote so far
    std::vector<std::string> Commands(); // the chunks, one per command
    std::vector<double> CommandTimes();  // when each chunk came (ms, monotonic)
    void Clear();
    void Hangup();                          // closes the master: the adapter is gone
    std::atomic<int> hangupAfterAnswers{0}; // the adapter goes right after the n-th answer

private:
    void Run();
    int master_ = -1;
    int holder_ = -1;
    std::string slave_;
    Responder responder_;
    std::mutex mutex_;
    std::string received_;
    std::vector<std::string> commands_;
    std::vector<double> times_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double MonotonicMs();

// A supply that answers its queries with fixed texts; setting commands get nothing.
PtyPeer::Responder FixedSupply(const std::string& identity, const std::string& setVoltage,
                               const std::string& setCurrent, const std::string& status);

// Reads and dismisses every message box that opens while it lives.
class BoxWatcher {
public:
    struct Box {
        QString title, text;
        int icon;
    };
    BoxWatcher();
    ~BoxWatcher();
    std::vector<Box> boxes;
    int maxOpenAtOnce = 0;
    // Called for a modal dialog that is not a message box (the port dialog).
    std::function<void(QWidget*)> onDialog;

private:
    class QTimer* timer_;
};

// A temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; } // with a trailing '/'
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// A private XDG_RUNTIME_DIR while it lives (where the simulator publishes its
// port and the port dialog lists it); the one before is restored after.
class RuntimeDir : public TempDir {
public:
    RuntimeDir();
    ~RuntimeDir();

private:
    bool hadOne_ = false;
    std::string saved_;
};

// A file-size limit while it lives, standing in for a full disk (a write past
// it fails with EFBIG instead of ending the process).
class SizeLimit {
public:
    explicit SizeLimit(unsigned long bytes);
    ~SizeLimit();

private:
    unsigned long old_ = 0;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The simulated supply as a separate process, published at Link().
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}, std::string link = {});
    ~SimProcess();
    const std::string& Link() const { return link_; }
    const std::string& LogPath() const { return log_; }
    std::vector<std::string> LogLines(const std::string& kind = {}); // "RX", "TX", ...
    struct Entry {
        double ms;               // the simulator's clock
        std::string kind, bytes; // "RX", "TX", ...; the bytes as logged
    };
    std::vector<Entry> Entries(); // the whole log
    // The last command read is command (the panel's last write has arrived):
    // waits for that before a test ends the simulator and reads the log.
    bool WaitForLastRx(const std::string& command, int deadlineMs = Patience);
    // Waits until the log holds n more commands than it has now: whatever
    // the panel wrote before has been read (the panel must be polling).
    bool WaitForMoreRx(std::size_t n = 2, int deadlineMs = Patience);
    void Stop();                   // SIGTERM, and wait for it
    void Signal(int signal) const; // SIGSTOP: the supply stalls; SIGCONT: it goes on
    int ExitCode() const { return exitCode_; }

private:
    TempDir dir_;
    std::string link_, log_;
    int pid_ = -1;
    int exitCode_ = -1;
};

class TForm1;
// Until what the panel has queued has reached the simulator's log: the queue
// empties, then the poll's next commands come after it.
bool WaitUntilSent(const TForm1& form, SimProcess& sim);

// Runs a command and returns its exit code; its output goes to *output.
int RunCommand(const std::vector<std::string>& args, std::string* output = nullptr);

// A raw 8N1 line on a serial device at the given rate (termios speed constant).
int OpenLine(const std::string& path, unsigned speed);
// Writes a command, then collects what comes within ms milliseconds.
std::string Ask(int fd, const std::string& command, int ms = 150);
