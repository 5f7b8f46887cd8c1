// The automated runs' host without a window: the panel's own queue functions
// (control/runhost.h) drained one slot a tick, each command followed by a
// status read (about 0.45 s in all), else one reading a tick (about 0.11 s),
// current and voltage in turn; a run's end sent straight; and a supply behind
// it with a resistive load, whose voltage may follow a new set-point late.
#pragma once

#include "control/panelevent.h"
#include "control/runhost.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct FakeHost : RunHost {
    std::int64_t now = 0;
    std::string slot1, slot2;
    RunSlots runSlots;
    bool polling = true, statusWanted = false, readCurrentNext = true, claimed = false;
    QString mark;
    int readBacks = 0;
    std::string handCommand; // while the add-ons hear of a change by hand
    std::vector<PanelAddOn> addOns;

    // The supply: what reached it, and when.
    std::vector<std::pair<std::int64_t, std::string>> sent;
    std::vector<std::int64_t> statusTimes;
    int cv = 0, ma = 0, shownCv = 0;
    std::int64_t changedAt = -1000000, lagMs = 0;
    bool out = false, ocp = false, silent = false;
    double ohms = 10.0;
    std::size_t endedAt = 0; // how many commands the supply had received when a run ended
    int ends = 0;
    // Another supply behind another port (COM-Setup picked it): what it received.
    bool second = false;
    std::vector<std::string> sentToSecond;

    bool Polling() const override { return polling; }
    bool CommandRoom() const override { return slot2.empty(); }
    bool QueueEmpty() const override { return slot1.empty() && slot2.empty(); }
    void SendRunCommand(const std::string& command) override { Queue(command, true); }
    void RequestStatus() override { statusWanted = true; }
    // The set-points read back 500 ms later, as the panel's read-back does.
    void RequestReadBack() override
    {
        ++readBacks;
        readBackAt = now + 500;
    }
    std::int64_t readBackAt = -1;
    bool ClaimRun(const QString& m) override;
    void SetRunMark(const QString& m) override { mark = m; }
    using RunHost::EndRun;
    void EndRun(bool switchOff, const std::vector<std::string>& keep) override;
    int RunCommandsWaiting() const override { return int(runSlots.first) + int(runSlots.second); }
    std::int64_t NowMs() const override { return now; }

    // What the panel does at the user's hand: the add-ons hear of the change
    // first, then the command enters the queue.
    void Hand(const std::vector<std::string>& commands);
    // Closing: the runs end, the queue empties, "OUT0" goes straight.
    void Close();
    void Notify(const PanelEvent& event);
    void Queue(const std::string& command, bool byRun);

    double Volts() const;
    double Amps() const;
    bool ConstantVoltage() const;
    void Execute(const std::string& command);
    void Status();
    void Tick();
    void RunFor(std::int64_t ms);
    std::vector<std::string> Sent(std::size_t from = 0) const;
};
