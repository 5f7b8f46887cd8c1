/*
 * Keeps the poll's two-slot queue and settles what a run's end sends and says. The functions hold
 * no state: the caller passes in both slots and the RunSlots flags, and a flag must follow its
 * slot, since withdrawal goes by the flags alone.
 */
#include "control/runhost.h"

#include "control/panelevent.h"

void ParkCommand(std::string& first, std::string& second, RunSlots& run,
                 const std::string& command, bool byRun)
{
    // With this slot free and the second still full, the newcomer goes out ahead of the older
    // command.
    if (first.empty()) {
        first = command;
        run.first = byRun;
    } else {
        second = command; // only the latest of a burst survives
        run.second = byRun;
    }
}

std::string* SlotToSend(std::string& first, std::string& second)
{
    if (!first.empty())
        return &first;
    if (!second.empty())
        return &second;
    return nullptr;
}

void SlotSent(std::string& slot, std::string& first, RunSlots& run)
{
    // The slot is recognised by its address below, so a copy of the string would clear the wrong
    // flag.
    slot.clear();
    (&slot == &first ? run.first : run.second) = false;
}

void WithdrawRunCommands(std::string& first, std::string& second, RunSlots& run)
{
    if (run.first)
        first.clear();
    if (run.second)
        second.clear();
    run = {};
}

std::vector<std::string> EndCommands(bool switchOff, const std::vector<std::string>& keep,
                                     const std::string& handCommand)
{
    if (switchOff && !SwitchesOutputOn(handCommand))
        return {"OUT0"};
    return keep;
}

const char* DisconnectReason(const std::string& eventText)
{
    if (eventText == PortClosing)
        return "Stopped: the port was closed (another port picked)";
    if (eventText == Reidentifying)
        return "Stopped: the connection was set up anew (COM-Setup)";
    return "Stopped: the connection to the supply was lost";
}
