#include "tests/helpers.h"

#include "ui/Korad.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

double MonotonicMs()
{
    timespec ts{};
    // The monotonic clock does not jump when the system time is set, so deadlines and gaps
    // computed from it hold.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    // On a release the button is already up, so the set of buttons still held is empty, while the
    // event's own button names the one let go.
    QMouseEvent event(type, at, target->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void TypeIntoFileDialog(QWidget* fileDialog, const std::string& path)
{
    // A dialog still open at the next look did not take the name (it asked
    // something, or went into a folder): cancel it, so that the test fails
    // instead of waiting for ever.
    if (fileDialog->property("typedInto").toBool()) {
        // The watcher calls its dialog handler again on each tick while the dialog stays active,
        // so a second visit with the property set means the first attempt did not close it.
        if (auto* dialog = qobject_cast<QDialog*>(fileDialog))
            dialog->reject();
        return;
    }
    fileDialog->setProperty("typedInto", true);
    // The field's name in Qt's own file dialog.
    auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name)
        throw std::runtime_error("no file name field");
    // Set, not typed key by key: typing would open the completer's popup, which
    // takes the Enter. (The black-box test types for real.)
    name->setFocus();
    name->setText(QString::fromLocal8Bit(path.data(), qsizetype(path.size())));
    // Enter from the event loop, not from inside the caller (a box watcher's
    // tick): a question the dialog asks then is a box the watcher can answer.
    QMetaObject::invokeMethod(
        name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
}

void SendKey(QWidget* target, QEvent::Type type, Qt::Key key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

PtyPeer::Responder FixedSupply(const std::string& identity, const std::string& setVoltage,
                               const std::string& setCurrent, const std::string& status)
{
    // Captures the texts by value, because the peer's thread calls this long after the caller's
    // strings may be gone. An empty return means no answer: PtyPeer::Run then sends nothing.
    return [=](const std::string& command) -> std::string {
        if (command == "*IDN?")
            return identity;
        if (command == "VSET1?")
            return setVoltage;
        if (command == "ISET1?")
            return setCurrent;
        return command == "STATUS?" ? status : "";
    };
}

void Pump(int ms, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done && done())
            return;
        // Returns as soon as no events are pending, so the short sleep after it keeps the loop
        // from taking a whole processor.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(500);
    }
}

bool WaitUntil(const std::function<bool()>& done, int deadlineMs)
{
    // The condition is looked at every 10 ms: some read a whole log file.
    const double end = MonotonicMs() + deadlineMs;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // deadline of 0, and one that came true during the last pump still counts.
    while (!done()) {
        if (MonotonicMs() >= end)
            return false;
        Pump(10);
    }
    return true;
}

PtyPeer::PtyPeer(Responder responder) : responder_(std::move(responder))
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_ = ptsname(master_);
    // Keep one slave handle so the master does not see a hang-up between opens.
    holder_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    // Raw mode belongs to the terminal, not to this handle, so it also holds for the panel's later
    // open. Without it the line would echo answers back to the master, where Run would take them
    // for commands.
    termios tio{};
    tcgetattr(holder_, &tio);
    cfmakeraw(&tio);
    tcsetattr(holder_, TCSANOW, &tio);
    thread_ = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer()
{
    // The thread must have ended before the descriptors it polls are closed. After a hang-up they
    // are already -1 and are skipped.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        close(master_);
    if (holder_ >= 0)
        close(holder_);
}

void PtyPeer::Run()
{
    while (!stop_) {
        pollfd pfd{master_, POLLIN, 0};
        // The 5 ms timeout bounds how long a stop request goes unnoticed.
        if (master_ < 0 || poll(&pfd, 1, 5) <= 0 || !(pfd.revents & POLLIN))
            continue;
        char buf[4096];
        const ssize_t got = read(master_, buf, sizeof buf);
        if (got <= 0)
            continue;
        const std::string chunk(buf, std::size_t(got));
        {
            // One lock covers the three records, so the n-th time belongs to the n-th command. It
            // is released before the responder runs, which may therefore call Received() or
            // Commands() without deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            received_ += chunk;
            commands_.push_back(chunk);
            times_.push_back(MonotonicMs());
        }
        if (responder_) {
            const std::string answer = responder_(chunk);
            if (!answer.empty())
                Send(answer);
            // Counts only answers really sent, not silent commands. Set to 2, the first answer
            // leaves 1 and the second reaches 0 and hangs up; left at 0, it never does.
            if (!answer.empty() && hangupAfterAnswers > 0 && --hangupAfterAnswers == 0) {
                // The line goes once the panel has read the answer: a poll of
                // the terminal's own end sees what is still unread there.
                const double end = MonotonicMs() + Patience;
                for (pollfd unread{holder_, POLLIN, 0};
                     poll(&unread, 1, 0) > 0 && MonotonicMs() < end;)
                    usleep(1000);
                close(holder_);
                close(master_);
                // Marks both ends as closed, so that Send and the destructor leave them alone.
                holder_ = master_ = -1;
                return;
            }
        }
    }
}

void PtyPeer::Send(const std::string& bytes)
{
    if (master_ >= 0 && !bytes.empty())
        (void)!write(master_, bytes.data(), bytes.size());
}

std::string PtyPeer::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> PtyPeer::Commands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<double> PtyPeer::CommandTimes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

void PtyPeer::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    commands_.clear();
    times_.clear();
}

void PtyPeer::Hangup()
{
    // Ends the answering thread first; it is not started again, but what it recorded can still be
    // read.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    close(holder_);
    holder_ = -1;
    close(master_);
    master_ = -1;
}

BoxWatcher::BoxWatcher() : timer_(new QTimer)
{
    timer_->setInterval(10);
    // A modal box runs its own event loop, in which this timer still fires, so the box is
    // dismissed while the code that opened it is blocked. Only the active modal widget is handled
    // per tick, so stacked boxes go one after another.
    QObject::connect(timer_, &QTimer::timeout, [this] {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                ++open;
        maxOpenAtOnce = std::max(maxOpenAtOnce, open);
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Recorded before the click, since closing the box may let its owner destroy it.
            boxes.push_back({box->windowTitle(), box->text(), int(box->icon())});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && onDialog) {
            onDialog(dialog);
        }
    });
    timer_->start();
}

BoxWatcher::~BoxWatcher() { delete timer_; }

TempDir::TempDir()
{
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char pattern[] = "/tmp/ka-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    path_ = std::string(pattern) + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken the write permission from the directory, which would keep its contents
    // from being removed. Errors go to ec, so the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

RuntimeDir::RuntimeDir()
{
    // The flag tells a variable that was unset from one that was empty, so that the destructor can
    // restore either.
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) {
        hadOne_ = true;
        saved_ = r;
    }
    // The base class has already made the directory. Its trailing slash is cut:
    // "/tmp/ka-test-abc/" becomes "/tmp/ka-test-abc".
    setenv("XDG_RUNTIME_DIR", Path().substr(0, Path().size() - 1).c_str(), 1);
}

RuntimeDir::~RuntimeDir()
{
    // Runs before the base destructor, so the variable no longer names the directory when that is
    // removed.
    if (hadOne_)
        setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

SizeLimit::SizeLimit(unsigned long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    // Only the soft limit is lowered; the hard one stays, so an ordinary process may raise the
    // soft limit back afterwards.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

SizeLimit::~SizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    setrlimit(RLIMIT_FSIZE, &limit);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so LogLines simply finds no lines while
    // there is no log.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

#include <csignal>
#include <sys/wait.h>

namespace {
// Starts args[0] with the arguments after it; its output and errors go to outFd.
pid_t Spawn(std::vector<std::string> args, int outFd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
        // The pointers refer into args, which lives until execv replaces the process. The list
        // must end with a null pointer, and args[0] must be a path, as execv does not search PATH.
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}
} // namespace

SimProcess::SimProcess(std::vector<std::string> args, std::string link)
{
    link_ = link.empty() ? dir_.File("supply") : link;
    log_ = dir_.File("sim.log");
    std::vector<std::string> argv{std::string(KA_BINARY_DIR) + "/ka3005p-sim", "--link", link_,
                                  "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    const int devnull = open("/dev/null", O_WRONLY);
    pid_ = Spawn(argv, devnull);
    close(devnull);
    const double end = MonotonicMs() + Patience;
    // The link's appearance is the sign that the simulator is ready; it is looked for every 10 ms.
    while (access(link_.c_str(), F_OK) != 0 && MonotonicMs() < end)
        usleep(10000);
    if (access(link_.c_str(), F_OK) != 0)
        throw std::runtime_error("the simulator did not publish " + link_);
}

SimProcess::~SimProcess() { Stop(); }

void SimProcess::Stop()
{
    // Makes a second call harmless, such as the destructor's after a test has stopped the
    // simulator itself.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A death by signal is reported the way a shell does: SIGTERM, 15, gives 143, distinct from a
    // normal exit with 0.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
}

void SimProcess::Signal(int signal) const
{
    // The guard matters because kill with -1, the value after Stop, would signal every process the
    // user may reach.
    if (pid_ > 0)
        kill(pid_, signal);
}

std::vector<std::string> SimProcess::LogLines(const std::string& kind)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log_));
    std::string line;
    while (std::getline(in, line)) {
        // A line is a time, a kind and the bytes, parted by single spaces. In "12.5 RX VSET1:5.00"
        // a is 4 and b is 7, so the kind is "RX" and the rest "VSET1:5.00". Without a kind asked
        // for, whole lines are returned.
        const std::size_t a = line.find(' ');
        const std::size_t b = line.find(' ', a + 1);
        if (kind.empty() || line.substr(a + 1, b - a - 1) == kind)
            lines.push_back(kind.empty() ? line : line.substr(b + 1));
    }
    return lines;
}

bool SimProcess::WaitForLastRx(const std::string& command, int deadlineMs)
{
    return WaitUntil(
        [&] {
            const std::vector<std::string> rx = LogLines("RX");
            return !rx.empty() && rx.back() == command;
        },
        deadlineMs);
}

bool SimProcess::WaitForMoreRx(std::size_t n, int deadlineMs)
{
    // Counted once, at the call: with 7 commands logged and n = 2, the wait ends at 9.
    const std::size_t target = LogLines("RX").size() + n;
    return WaitUntil([&] { return LogLines("RX").size() >= target; }, deadlineMs);
}

bool WaitUntilSent(const TForm1& form, SimProcess& sim)
{
    // The order matters: the log is counted only once the queue is empty, otherwise the further
    // commands waited for could be the queued ones themselves.
    return WaitUntil([&] { return form.Session().QueueEmpty(); }) && sim.WaitForMoreRx();
}

std::vector<SimProcess::Entry> SimProcess::Entries()
{
    std::vector<Entry> entries;
    for (const std::string& line : LogLines()) {
        std::istringstream in(line);
        Entry e;
        in >> e.ms >> e.kind;
        // Takes the rest of the line, so bytes that contain spaces stay whole.
        std::getline(in >> std::ws, e.bytes);
        entries.push_back(e);
    }
    return entries;
}

int RunCommand(const std::vector<std::string>& args, std::string* output)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = Spawn(args, pipefd[1]);
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // output.
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    // Read to the end before waiting for the child: one that fills the pipe would block, and
    // waiting first would then never finish.
    while ((got = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(got));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = out;
    // Unlike SimProcess::Stop, a death by signal gives -1 here; a program that could not be
    // started gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenLine(const std::string& path, unsigned speed)
{
    // The caller owns the descriptor and closes it; a negative value means the open failed.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

std::string Ask(int fd, const std::string& command, int ms)
{
    // Drops input not yet read, so a late answer to an earlier command is not taken for this
    // one's. An empty command sends nothing and only listens.
    tcflush(fd, TCIFLUSH);
    if (!command.empty())
        (void)!write(fd, command.data(), command.size());
    std::string reply;
    const double end = MonotonicMs() + ms;
    while (MonotonicMs() < end) {
        pollfd pfd{fd, POLLIN, 0};
        // The 1 added makes up for the cut to whole milliseconds: with 0.4 ms left, poll waits 1
        // ms instead of returning at once.
        if (poll(&pfd, 1, int(end - MonotonicMs()) + 1) > 0 && (pfd.revents & POLLIN)) {
            char buf[256];
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0)
                break;
            reply.append(buf, std::size_t(got));
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            // After a hang-up poll returns immediately, so going on would only spin until the
            // deadline.
            break;
        }
    }
    return reply;
}

void ExpectPacedGaps(std::vector<double> gaps)
{
    ASSERT_GT(gaps.size(), 10u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 97.0);                  // the median: the pause
    // With 40 gaps this looks at index 2 of the sorted list, so the two shortest may fall below 75
    // ms; with fewer than 20 it is index 0 and none may.
    EXPECT_GE(gaps[gaps.size() / 20], 75.0) << gaps.front(); // all but a few
}
