// The 100 ms poll and its two-slot command queue.
//
// Each tick does one piece of work on the line: send one waiting command (and
// read the status after it), or take one measurement, current and voltage in
// turn. While a server is on, a short status read takes a measurement's turn
// every few seconds. A slot is emptied only after its send has returned, so a send that
// fails leaves the command waiting for the next tick.
#include "control/supply.h"

#include "control/commands.h"

#include <utility>

namespace {
// While a server is on, the status it serves is never older than this (and
// the reading slots it takes are about one in eighty).
constexpr qint64 StatusEveryMs = 9000;
} // namespace

void TSupply::SetNextCommand(const std::string& command) { QueueCommand(command, false); }

void TSupply::QueueCommand(const std::string& command, bool byRun)
{
    if (!line_->Connected())
        return;
    if (!Timer1.Enabled()) {
        std::string reply;
        Sende_Empfange(command, 0, reply);
        GetStatus();
    } else {
        ParkCommand(nextCommand1, nextCommand2, runSlots_, command, byRun);
    }
}

void TSupply::Timer1Timer()
{
    std::string reply;
    if (std::string* slot = SlotToSend(nextCommand1, nextCommand2)) {
        Sende_Empfange(*slot, 0, reply);
        SlotSent(*slot, nextCommand1, runSlots_);
        // After a script's command only the status byte is awaited: its next
        // query is answered sooner (the bytes on the line are the same).
        GetStatus(std::exchange(shortStatusNext_, false) ? 1 : cmd::LongReply);
    } else if (statusRequested_) { // an automated run watches for a protection trip
        statusRequested_ = false;
        GetStatus();
    } else if (keepStatusFresh_ && (!statusAt_ || NowMs() - *statusAt_ >= StatusEveryMs)) {
        // What a server hands on as the supply's state follows a trip or the
        // front panel, with no command sent. The supply answers STATUS? with
        // one byte: asking for just that one ends the read as it arrives, so
        // this costs one measurement's slot, not the 50-byte read's time-out.
        GetStatus(1);
    } else {
        const bool current = readCurrentNext;
        readCurrentNext = !readCurrentNext;
        if (current)
            GetOutCurrent();
        else
            GetOutVoltage();
    }
    NotifyAddOns({PanelEvent::Kind::Tick, {}, {}, {}});
}

void TSupply::GetStatus(int replyLength)
{
    std::string reply;
    statusAt_ = NowMs();
    Sende_Empfange(cmd::Status, replyLength, reply);
    // Only the first byte is the status; a silent supply gives none, and the
    // indicators then keep what they show.
    emit StatusRead(reply);
    emit Traced(StatusTrace(reply));
    NotifyAddOns({PanelEvent::Kind::Status,
                  {},
                  reply.empty() ? std::nullopt : std::optional<unsigned char>(reply[0]),
                  {}});
}

void TSupply::GetOutVoltage()
{
    std::string reply;
    Sende_Empfange(cmd::OutVoltage, cmd::ValueReply, reply);
    emit OutVoltageRead(reply); // the reply as received, decodable or not
    const double volts = DecodeOutVoltage(reply);
    historyIndex = NextHistoryIndex(historyIndex);
    history[std::size_t(historyIndex)].voltage = volts;
    emit Measured(historyIndex, history[std::size_t(historyIndex)]);
    NotifyAddOns({PanelEvent::Kind::Voltage, MeasuredVoltage(reply), {}, {}});
}

void TSupply::GetOutCurrent()
{
    std::string reply;
    Sende_Empfange(cmd::OutCurrent, cmd::ValueReply, reply);
    HistorySample& newest = history[std::size_t(historyIndex)];
    newest.current = DecodeOutCurrent(reply);
    emit Measured(historyIndex, newest);
    // The current just read times the voltage of the same record.
    emit OutCurrentRead(reply, newest.voltage * newest.current);
    NotifyAddOns({PanelEvent::Kind::Current, MeasuredCurrent(reply), {}, {}});
}
