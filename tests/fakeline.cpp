/*
 * Models the serial line in microseconds of virtual time. Write puts bytes into input_, Take cuts
 * them into commands and stamps each with its arrival time, and Answer queues the reply bytes in
 * incoming_ with the time each one comes. Read and ClearBuffer look only at the front of that
 * queue, so its times must never decrease.
 */
#include "tests/fakeline.h"

#include "link/comport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::vector<std::string> FakeSupply::Sent(std::size_t from) const
{
    std::vector<std::string> sent;
    for (const Received& r : log)
        if (r.command.back() != '?')
            sent.push_back(r.command);
    // from counts commands left after the queries are dropped, not log entries; one past the end
    // gives an empty list.
    sent.erase(sent.begin(), sent.begin() + std::ptrdiff_t(std::min(from, sent.size())));
    return sent;
}

std::vector<std::int64_t> FakeSupply::Times(const std::string& start) const
{
    std::vector<std::int64_t> times;
    for (const Received& r : log)
        if (r.command.rfind(start, 0) == 0)
            times.push_back(r.ms);
    return times;
}

void FakeLine::PickAnotherPort()
{
    if (OnBeforeClose)
        OnBeforeClose();
    at_ = &second;
    input_.clear();
    incoming_.clear();
}

void FakeLine::CheckAlive()
{
    if (!lost_)
        return;
    // Reset before the throw, so one pulled adapter fails one call only.
    lost_ = false;
    open_ = false; // as the port does when its device has gone
    throw EComPort(std::strerror(EIO));
}

void FakeLine::ClearBuffer()
{
    CheckAlive();
    const std::int64_t now = clock_.NowUs();
    Take(now);
    while (!incoming_.empty() && incoming_.front().first <= now)
        incoming_.pop_front(); // what has not come yet still comes
}

void FakeLine::Pause(int ms)
{
    Take(clock_.NowUs() + std::int64_t(ms) * 1000);
    clock_.Pass(std::int64_t(ms) * 1000);
}

void FakeLine::Write(const std::string& bytes)
{
    CheckAlive();
    // Handed to the line at once; each byte reaches the supply at the line's rate.
    lastByteUs_ = std::max(lastByteUs_, clock_.NowUs()) + std::int64_t(bytes.size()) * ByteUs();
    input_ += bytes;
    Take(clock_.NowUs());
}

std::string FakeLine::Read(int count)
{
    CheckAlive();
    if (count <= 0)
        return {};
    const std::int64_t start = clock_.NowUs();
    const std::int64_t timeout = start + std::int64_t(TComPort::ReadTimeoutMs) * 1000;
    // Run ahead to the time-out first, so an answer to a command taken only after the quiet time
    // still counts.
    Take(timeout);
    std::int64_t end = timeout;
    if (incoming_.size() >= std::size_t(count))
        end = std::clamp(incoming_[std::size_t(count) - 1].first, start, timeout);
    std::string got;
    while (!incoming_.empty() && int(got.size()) < count && incoming_.front().first <= end) {
        got += incoming_.front().second;
        incoming_.pop_front();
    }
    clock_.Pass(end - start);
    return got;
}

// A whole command is taken as its last byte comes; one that could still grow
// only once the line has been quiet, as the simulator does.
void FakeLine::Take(std::int64_t untilUs)
{
    for (bool quiet : {false, true}) {
        // untilUs bounds only the quiet pass; complete commands are taken at once, even if their
        // last byte is stamped later.
        const std::int64_t quietFrom = lastByteUs_ + std::int64_t(QuietMs) * 1000;
        if (quiet && quietFrom > untilUs)
            return;
        while (!input_.empty()) {
            const Token token = SplitCommand(input_, quiet);
            if (token.length == 0)
                break;
            // Counts back over the bytes behind the token: with 10 bytes waiting and a token of 6,
            // it ended 4 byte times before lastByteUs_.
            const std::int64_t last =
                lastByteUs_ - std::int64_t(input_.size() - token.length) * ByteUs();
            const std::string command = input_.substr(0, token.length);
            input_.erase(0, token.length);
            if (token.known)
                Answer(command, quiet ? quietFrom : last);
        }
    }
}

void FakeLine::Answer(const std::string& command, std::int64_t atUs)
{
    // Executed even when silent, so the command is still logged and takes effect.
    const std::string answer = Execute(command, atUs);
    if (options.silent)
        return;
    // Starts after any answer still coming, which keeps incoming_ in time order.
    std::int64_t at = incoming_.empty() ? atUs : std::max(atUs, incoming_.back().first);
    for (char c : answer)
        incoming_.emplace_back(at += ByteUs(), c);
}

std::string FakeLine::Execute(const std::string& command, std::int64_t atUs)
{
    FakeSupply& s = *at_;
    s.log.push_back({atUs / 1000, command});
    const bool lagging = atUs < s.changedUs + lagMs * 1000;
    if (lagging && (command == "VOUT1?" || command == "IOUT1?")) {
        SupplyState shown = s.state; // the output still follows the voltage set before
        shown.vset = s.shownVolts;
        return ::Execute(shown, command, options, random_);
    }
    if (command.rfind("VSET1:", 0) == 0) {
        // A change during the lag keeps the older voltage but restarts the lag.
        if (!lagging)
            s.shownVolts = s.state.vset;
        s.changedUs = atUs;
    }
    return ::Execute(s.state, command, options, random_);
}
