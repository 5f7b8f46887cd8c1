// A line under the supply session with no port and no waiting: the
// simulator's own model of the supply (sim/supply.h) answers, and time passes
// on the session's virtual clock as it would on the line: the quiet pause
// before a command, an answer's bytes at the line's rate after the command's,
// and the port's read time-out when fewer bytes come than a read asks for.
// Every command that reaches a supply is logged with its time.
//
// Beyond the model: an output voltage that follows a new set-point late, a
// second supply behind another port, and an adapter that is pulled.
#pragma once

#include "app/timer.h"
#include "link/serialline.h"
#include "sim/supply.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

struct Received {
    std::int64_t ms; // when its last byte reached the supply
    std::string command;
};

struct FakeSupply {
    SupplyState state;
    std::vector<Received> log; // every command, queries too
    double shownVolts = 0.0;   // the set voltage the output still follows while it lags
    std::int64_t changedUs = -1000000000;
    // The commands that change something (no query), from the from-th of them on.
    std::vector<std::string> Sent(std::size_t from = 0) const;
    // When each command that starts so reached it.
    std::vector<std::int64_t> Times(const std::string& start) const;
};

class FakeLine : public TSerialLine {
public:
    explicit FakeLine(TVirtualClock& clock) : clock_(clock) {}

    SimOptions options;     // the load, a silent supply, the line's rate
    std::int64_t lagMs = 0; // the output follows a new set voltage this late
    FakeSupply first, second;
    FakeSupply& Supply() { return *at_; } // the one the line leads to

    // Another port picked: the port's close hook runs while the line still
    // leads to the first supply, then it leads to the second.
    std::function<void()> OnBeforeClose;
    void PickAnotherPort();
    // The adapter is pulled: the next call fails as the port's would, and the line is closed.
    void Lose() { lost_ = true; }

    bool Connected() const override { return open_; }
    void ClearBuffer() override;
    void Write(const std::string& bytes) override;
    std::string Read(int count) override;
    void Pause(int ms) override;

private:
    void CheckAlive();
    std::int64_t ByteUs() const { return 10 * 1000000 / options.baud; } // 8N1: ten bits a byte
    void Take(std::int64_t untilUs); // what the supply has made of its input by then
    void Answer(const std::string& command, std::int64_t atUs);
    std::string Execute(const std::string& command, std::int64_t atUs);

    TVirtualClock& clock_;
    FakeSupply* at_ = &first;
    bool open_ = true, lost_ = false;
    std::string input_;           // bytes the supply has not taken as a command yet
    std::int64_t lastByteUs_ = 0; // when the last of them came
    std::deque<std::pair<std::int64_t, char>> incoming_; // answer bytes, when each comes
    std::mt19937 random_{12345};
};
