/*
 * Runs the session over the fake line on virtual time: its timers follow the bench's clock, its
 * poll ticks are counted, and its read-backs and run ends are recorded before they pass to the
 * real session.
 */
#include "tests/linebench.h"

#include <algorithm>
#include <cmath>

void CountingSupply::RequestReadBack()
{
    ++readBacks;
    TSupply::RequestReadBack();
}

void CountingSupply::EndRun(bool switchOff, const std::vector<std::string>& keep)
{
    ++ends;
    // Taken before the base call, so commands sent by the ending itself are not counted.
    endedAt = line_.first.Sent().size();
    TSupply::EndRun(switchOff, keep);
}

LineBench::LineBench()
{
    session.UseLine(line);
    session.UseClock(clock);
    line.OnBeforeClose = session.ComPort1.OnBeforeClose; // the session's own close hook
    session.AddAddOn([this](const PanelEvent& event) {
        if (event.kind == PanelEvent::Kind::Tick)
            ++ticks;
    });
    session.Timer1.setEnabled(true);
}

void LineBench::Tick()
{
    const int before = ticks;
    // Gives up without a tick once the poll is off or FireNext() returns false.
    while (ticks == before && session.Timer1.Enabled() && clock.FireNext()) {}
}

std::int64_t LineBench::LongestStatusGap() const
{
    const std::vector<std::int64_t> times = StatusTimes();
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    return longest;
}

int LineBench::Centivolts() const { return int(std::lround(line.first.state.vset * 100)); }

int LineBench::Milliamps() const { return int(std::lround(line.first.state.iset * 1000)); }
