// What an automated run (a sequence, an I-V sweep) may do with the supply, and
// the queue functions of the poll. The supply session (control/supply.h) is
// the host.
//
// The end of a run is one rule, the same whatever stops it and whenever:
// EndRun withdraws the run's commands that still wait in the queue, sends its
// end ("OUT0", or nothing to keep the last values) straight to the supply, not
// through the queue where a later command could displace it, and frees the run.
// Whatever the user asked for then enters the queue as it would without a run.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class RunHost {
public:
    virtual bool Polling() const = 0;     // connected and the poll runs
    virtual bool CommandRoom() const = 0; // the queue takes one more command in order
    virtual bool QueueEmpty() const = 0;  // no command waits in either slot
    virtual void SendRunCommand(const std::string& command) = 0;
    virtual void RequestStatus() = 0;   // the next tick without a command reads STATUS?
    virtual void RequestReadBack() = 0; // the set-points shown follow the supply again
    // One run at a time; its mark on the chart ("SEQ 3/12").
    virtual bool ClaimRun(const QString& mark) = 0;
    virtual void SetRunMark(const QString& mark) = 0;
    // The end: "OUT0" when switchOff, else keep, the commands of the run's
    // step that have not reached the supply, so it holds a whole step. When the
    // user's command that ended the run switches the output on, the output
    // stays on: keep goes out instead of "OUT0" (EndCommands).
    virtual void EndRun(bool switchOff, const std::vector<std::string>& keep) = 0;
    void EndRun(bool switchOff) { EndRun(switchOff, {}); }
    virtual int RunCommandsWaiting() const = 0; // the run's commands still in the queue
    virtual std::int64_t NowMs() const = 0; // a monotonic clock

protected:
    ~RunHost() = default;
};

// Whether a command given by hand switches the output on: a run it ends
// leaves the output on, with no "OUT0" before it.
inline bool SwitchesOutputOn(const std::string& command) { return command == "OUT1"; }
// What a run's end sends straight to the supply, handCommand being the
// command given by hand that ended the run (empty: none).
std::vector<std::string> EndCommands(bool switchOff, const std::vector<std::string>& keep,
                                     const std::string& handCommand);

// Which of the two command slots hold a run's command.
struct RunSlots {
    bool first = false, second = false;
};

// Parks a command while the poll runs: the first slot when it is free,
// otherwise the second, replacing whatever waits there.
void ParkCommand(std::string& first, std::string& second, RunSlots& run,
                 const std::string& command, bool byRun);
// The slot whose command the next tick sends, or null when none waits.
std::string* SlotToSend(std::string& first, std::string& second);
// Empties a slot after its command has gone.
void SlotSent(std::string& slot, std::string& first, RunSlots& run);
// Empties the slots that hold a run's command.
void WithdrawRunCommands(std::string& first, std::string& second, RunSlots& run);

// Why a run stopped when the line went (the Disconnected event's text), in
// words for its status line, without a full stop.
const char* DisconnectReason(const std::string& eventText);
