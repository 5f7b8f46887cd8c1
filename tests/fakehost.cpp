/*
 * Plays the panel's queue and the supply on a plain millisecond counter, so a run lasting minutes
 * is over at once. Tick takes one step: it sends a queued command, does a requested status read or
 * takes a reading, then passes the result to the add-ons through Notify. Add-ons may call back
 * into the host from there, so Tick settles its own flags before notifying. A run's end commands
 * and the closing OUT0 bypass the slots and go straight to Execute.
 */
#include "tests/fakehost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

bool FakeHost::ClaimRun(const QString& m)
{
    if (claimed)
        return false;
    claimed = true;
    mark = m;
    return true;
}

void FakeHost::EndRun(bool switchOff, const std::vector<std::string>& keep)
{
    WithdrawRunCommands(slot1, slot2, runSlots);
    // Taken before the end commands go out, so Sent(endedAt) begins with them.
    endedAt = sent.size();
    ++ends;
    claimed = false;
    mark.clear();
    if (!polling)
        return;
    for (const std::string& command : EndCommands(switchOff, keep, handCommand)) {
        Execute(command);
        Status();
    }
}

void FakeHost::Queue(const std::string& command, bool byRun)
{
    if (polling)
        ParkCommand(slot1, slot2, runSlots, command, byRun);
}

void FakeHost::Notify(const PanelEvent& event)
{
    for (const PanelAddOn& addOn : addOns)
        addOn(event);
}

void FakeHost::Hand(const std::vector<std::string>& commands)
{
    for (const std::string& command : commands) {
        // Set only during Notify: a run ended by an add-on there hands it to EndCommands, and
        // those end commands reach the supply before this one is even queued.
        handCommand = command;
        Notify({PanelEvent::Kind::HandChange, {}, {}, command});
        handCommand.clear();
        Queue(command, false);
    }
}

void FakeHost::Close()
{
    Notify({PanelEvent::Kind::Closing, {}, {}, {}});
    slot1.clear();
    slot2.clear();
    runSlots = {};
    if (polling)
        Execute("OUT0");
}

double FakeHost::Volts() const
{
    if (!out)
        return 0.0;
    const int shown = now - changedAt >= lagMs ? cv : shownCv;
    // The lower limit wins: 5.00 V set with 200 mA into 10 ohms gives 2.0 V.
    return std::min(shown / 100.0, ma / 1000.0 * ohms);
}

double FakeHost::Amps() const { return Volts() / ohms; }

bool FakeHost::ConstantVoltage() const { return cv / 100.0 / ohms < ma / 1000.0; }

void FakeHost::Execute(const std::string& c)
{
    if (second) {
        sentToSecond.push_back(c);
        return;
    }
    sent.emplace_back(now + 100, c);
    if (c.rfind("VSET1:", 0) == 0) {
        // Must come before cv and changedAt change, as Volts() reads both; with the output off it
        // stores 0.
        shownCv = int(std::lround(Volts() * 100));
        cv = int(std::lround(std::stod(c.substr(6)) * 100));
        changedAt = now + 100;
    } else if (c.rfind("ISET1:", 0) == 0) {
        ma = int(std::lround(std::stod(c.substr(6)) * 1000));
    } else if (c == "OUT1" || c == "OUT0") {
        out = c == "OUT1";
    }
    if (ocp && out && !ConstantVoltage())
        out = false; // the current limit holds: OCP trips
}

void FakeHost::Status()
{
    now += 350;
    statusTimes.push_back(now);
    std::optional<unsigned char> status;
    if (!silent)
        status = (unsigned char)((out ? 0x40 : 0) | (ocp ? 0x20 : 0) | (ConstantVoltage() ? 1 : 0));
    Notify({PanelEvent::Kind::Status, {}, status, {}});
}

void FakeHost::Tick()
{
    if (std::string* slot = polling ? SlotToSend(slot1, slot2) : nullptr) {
        // Copied because SlotSent is given the slot itself before the command is executed.
        const std::string command = *slot;
        SlotSent(*slot, slot1, runSlots);
        Execute(command);
        Status();
    } else if (statusWanted && polling) {
        // Cleared first, so a request made by an add-on during Status survives.
        statusWanted = false;
        Status();
    } else {
        now += 112;
        const bool current = readCurrentNext;
        readCurrentNext = !readCurrentNext;
        std::optional<double> value;
        if (!silent && polling)
            value = current ? Amps() : Volts();
        Notify({current ? PanelEvent::Kind::Current : PanelEvent::Kind::Voltage, value, {}, {}});
    }
    if (readBackAt >= 0 && now >= readBackAt && polling) {
        readBackAt = -1;
        char volts[16] = "", amps[16] = "";
        if (!silent) {
            // 1205 becomes "12.05"; a silent supply leaves both texts empty.
            std::snprintf(volts, sizeof volts, "%02d.%02d", cv / 100, cv % 100);
            std::snprintf(amps, sizeof amps, "%d.%03d", ma / 1000, ma % 1000);
        }
        Notify({PanelEvent::Kind::SetVoltage, {}, {}, volts});
        Notify({PanelEvent::Kind::SetCurrent, {}, {}, amps});
    }
    Notify({PanelEvent::Kind::Tick, {}, {}, {}});
}

void FakeHost::RunFor(std::int64_t ms)
{
    // Ticks are whole, so time may overrun: 100 ms of idle readings ends at 112.
    const std::int64_t end = now + ms;
    while (now < end)
        Tick();
}

std::vector<std::string> FakeHost::Sent(std::size_t from) const
{
    std::vector<std::string> all;
    for (std::size_t i = from; i < sent.size(); ++i)
        all.push_back(sent[i].second);
    return all;
}
