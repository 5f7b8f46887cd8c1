// The session with one supply: the port, the 100 ms poll with its two-slot
// command queue, the read-back of the set-points, the identity, the history of
// readings and the host of the automated runs. Windows, servers and the
// recorder are its clients: they ask through its calls and learn what happened
// from its signals and its add-on hook.
//
// Every exchange on the line blocks until the supply has answered or the read
// has timed out; nothing else of the session runs meanwhile. The session may
// live on a thread of its own, so that the windows (and a screen reader asking
// them) never wait for the line: its clients then reach it only through Post()
// and learn from its signals, which are queued to them in the order they came.
//
// The line is the serial port unless a test lays another under the session
// (UseLine), and its timers and clock are the real ones unless a test puts
// them on a virtual clock (UseClock).
#pragma once

#include "app/errorreport.h"
#include "app/timer.h"
#include "control/clients.h"
#include "control/commands.h"
#include "control/panelevent.h"
#include "control/runhost.h"
#include "link/comport.h"
#include "measure/history.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class TSupply : public QObject, public RunHost, public ScriptSupply {
    Q_OBJECT
public:
    explicit TSupply(QObject* parent = nullptr);
    ~TSupply() override;

    // The port, and the line unless another is laid under the session.
    TComPort ComPort1;
    TTimer Timer1; // the poll, every 100 ms while a supply is identified
    TTimer Timer3; // the read-back, 500 ms after the latest change of a set-point

    // --- controller state ---
    bool readCurrentNext = true;
    bool readBackActive = false; // the sliders follow the supply and send nothing
    std::string nextCommand1, nextCommand2;
    std::string setVoltageText, setCurrentText; // the set-points as last read back
    double setVoltageValue = 30.0, setCurrentValue = 5.0;
    HistoryRing history{};
    int historyIndex = 0;

    // The session, its port and its timers on thread from now on; called on
    // the session's present thread (a push, as Qt wants it).
    void MoveTo(QThread* thread)
    {
        ComPort1.MoveToThread(thread);
        moveToThread(thread);
    }
    // No tick of the poll or the read-back follows.
    void StopTicks()
    {
        Timer1.setEnabled(false);
        Timer3.setEnabled(false);
    }

    // Back to the state of a panel just started (the port stays as it is).
    void Reset();
    // The line the exchanges go over from now on, instead of the port.
    void UseLine(TSerialLine& line) { line_ = &line; }
    // The poll, the read-back and the runs' time on this clock from now on.
    void UseClock(TVirtualClock& clock);

    // Runs call on the session's thread: at once when called there (an error
    // then reaches the caller), otherwise after what the session is doing now,
    // inside the error report. Calls posted from one thread run in the order
    // they were posted.
    template <typename Call> void Post(Call&& call)
    {
        if (thread() == QThread::currentThread())
            call();
        else
            QMetaObject::invokeMethod(this, [call = std::forward<Call>(call)] { Guarded(call); });
    }

    // --- the exchange and the connection ---
    void Sende_Empfange(const std::string& command, int replyLength, std::string& reply);
    // Opens the port if needed and identifies the supply; only a "KORAD" starts the poll.
    void readKorad();
    std::string Identify();
    // The identity the supply answered at connection.
    std::string Identity() const override { return identity_; }
    std::string Port() const override { return ComPort1.Port(); }
    bool Connected() const override { return line_->Connected(); }
    // The panel ends: every run ends sending nothing, nothing that waits is
    // sent, and "OUT0" is the last command. Returns why the line failed, if it did.
    std::optional<QString> Close();

    // --- poll and command queue ---
    void SetNextCommand(const std::string& command);
    void Timer1Timer();
    void GetStatus(int replyLength = cmd::LongReply);
    void GetOutVoltage();
    void GetOutCurrent();

    // --- set-points ---
    // A change by hand (a slider, a preset, a memory slot, a switch): the
    // add-ons hear of it first (it ends a run), then it is queued; a set-point
    // is read back 500 ms later.
    void SetVoltage_st(const std::string& text);
    void SetCurrent_st(const std::string& text);
    void HandCommand(const std::string& command);
    void Timer3Timer();
    void GetSetVoltage();
    void GetSetCurrent();
    void RestartReadBack(); // the read-back falls 500 ms from now, whether it ran or not

    // --- add-ons: what rides along with the poll ---
    void AddAddOn(PanelAddOn addOn);
    // An event raised while another is being told waits until every add-on
    // has heard that one: all of them hear the events in the order they came.
    void NotifyAddOns(const PanelEvent& event);

    // --- the host of the automated runs ---
    bool Polling() const override { return line_->Connected() && Timer1.Enabled(); }
    bool CommandRoom() const override { return nextCommand2.empty(); }
    bool QueueEmpty() const override { return nextCommand1.empty() && nextCommand2.empty(); }
    void RequestStatus() override { statusRequested_ = true; }
    void RequestReadBack() override { RestartReadBack(); }
    // An add-on's command: queued as any other; a set-point also shows on the
    // sliders at once (SetPointShown), so that a stray touch of a slider
    // during a run sends a value near what the supply holds.
    void SendFromAddOn(const std::string& command);
    // The same for a script's command, which waits for its status: the read
    // after it takes the supply's one status byte and stops there. Set into an
    // empty queue only, so it is the next command the poll sends.
    void SendFromScript(const std::string& command) override;
    void SendRunCommand(const std::string& command) override;
    bool ClaimRun(const QString& mark) override;
    void SetRunMark(const QString& mark) override;
    using RunHost::EndRun;
    void EndRun(bool switchOff, const std::vector<std::string>& keep) override;
    int RunCommandsWaiting() const override { return int(runSlots_.first) + int(runSlots_.second); }
    std::int64_t NowMs() const override;
    bool RunActive() const override { return !runMark_.isEmpty(); }
    const QString& RunMark() const { return runMark_; }

    // --- what the servers need ---
    // While a server listens, the status it hands on is never older than a few seconds.
    void KeepStatusFresh(bool on) { keepStatusFresh_ = on; }
    bool ReadBackPending() const override { return Timer3.Enabled(); }
    void ReadBackNow() override { Timer3Timer(); }

signals:
    void Traced(const std::string& line);         // a diagnostic line
    void StatusRead(const std::string& reply);    // empty: the supply did not answer
    void OutVoltageRead(const std::string& reply);
    void OutCurrentRead(const std::string& reply, double power);
    // A set-point as the supply reported it (volts: the voltage, else the current).
    void SetPointRead(bool volts, const std::string& reply, const SetPointReply& decoded);
    // A set-point sent by an add-on, a script or a run, shown before its read-back.
    void SetPointShown(bool volts, int coarse, int fine);
    // A new record of the chart's history, or its current filled in.
    void Measured(int index, const HistorySample& sample);
    void IdentityChanged(const std::string& identity);
    void NoSupply();       // what answered is not a KORAD: the port was closed again
    void PortOpenFailed(); // the chosen port could not be opened
    void PortOpened(const std::string& port); // just opened (identification follows)
    void RunMarkChanged(const QString& mark); // empty: no run
    // An event, after every add-on has heard it: for the views, which follow
    // the session without riding along with the poll.
    void Told(const PanelEvent& event);

private:
    void QueueCommand(const std::string& command, bool byRun);
    void SendAndFollow(const std::string& command, bool byRun);
    void ReadSetPoint(bool volts);
    void BeforePortCloses();

    TSerialLine* line_ = &ComPort1;
    TVirtualClock* clock_ = nullptr; // none: the real one
    std::string identity_;
    RunSlots runSlots_; // which slots hold a run's command
    QElapsedTimer runClock_;
    std::optional<std::int64_t> statusAt_; // when the latest status read began
    bool keepStatusFresh_ = false;
    std::vector<PanelAddOn> addOns_;
    std::deque<PanelEvent> pendingEvents_; // raised while another is being told
    bool delivering_ = false;
    bool statusRequested_ = false;
    bool shortStatusNext_ = false; // the next command sent is a script's
    QString runMark_;
    std::string handCommand_; // while the add-ons hear of a change by hand: its command
};
