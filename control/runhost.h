// What an automated run (a sequence, an I-V sweep) may do with the panel, and
// the queue functions the poll and every host share. TForm1 is the host; the
// tests wrap the same queue functions in a host of their own.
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
    virtual void EndRun(bool switchOff) = 0;
    virtual std::int64_t NowMs() const = 0; // a monotonic clock

protected:
    ~RunHost() = default;
};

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
