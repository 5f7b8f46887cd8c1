// The real supply session on a fake line (tests/fakeline.h) and a virtual
// clock, its poll running as after a supply answered "KORAD": the automated
// runs' tests drive it without a port and without waiting.
#pragma once

#include "control/supply.h"
#include "tests/fakeline.h"

#include <cstdint>
#include <string>
#include <vector>

// The session itself, counting what the runs ask of it on the way through.
class CountingSupply : public TSupply {
public:
    explicit CountingSupply(const FakeLine& line) : line_(line) {}
    int readBacks = 0;
    int ends = 0;
    std::size_t endedAt = 0; // how many commands the first supply had received when a run ended

    void RequestReadBack() override;
    using TSupply::EndRun;
    void EndRun(bool switchOff, const std::vector<std::string>& keep) override;

private:
    const FakeLine& line_;
};

struct LineBench {
    TVirtualClock clock;
    FakeLine line{clock};
    CountingSupply session{line};
    int ticks = 0; // of the poll

    LineBench();
    std::int64_t Now() const { return clock.NowMs(); }
    void Tick(); // until the poll has ticked once more
    void RunFor(std::int64_t ms) { clock.RunFor(ms); }
    // What reached the first supply: the commands that change something, and
    // the status reads' times.
    std::vector<std::string> Sent(std::size_t from = 0) const { return line.first.Sent(from); }
    const std::vector<Received>& Log() const { return line.first.log; }
    std::vector<std::int64_t> StatusTimes() const { return line.first.Times("STATUS?"); }
    std::int64_t LongestStatusGap() const; // between two status reads
    // What the first supply holds.
    int Centivolts() const;
    int Milliamps() const;
    bool Out() const { return line.first.state.output; }
};
