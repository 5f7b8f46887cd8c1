// The session's life, its add-on hook and the host of the automated runs.
#include "control/supply.h"

#include "app/errorreport.h"
#include "link/lastresort.h"

#include <QCoreApplication>
#include <QTimer>

TSupply::TSupply(QObject* parent)
    : QObject(parent), Timer1(100, false, this, [this] { Timer1Timer(); }),
      Timer3(500, true, this, [this] { Timer3Timer(); })
{
    runClock_.start();
    ComPort1.OnBeforeClose = [this] { BeforePortCloses(); };
    ComPort1.OnOpened = [this] { emit PortOpened(ComPort1.Port()); };
    ComPort1.setCustomBaudRate(9600);
}

TSupply::~TSupply()
{
    addOns_.clear(); // their windows may be half gone; every run ended at Close
    try {
        ComPort1.Close(); // raises OnBeforeClose, which discards both buffers
    } catch (const std::exception&) {
        // the program is ending; a port that fails to discard is closed all the same
    }
}

void TSupply::UseClock(TVirtualClock& clock)
{
    clock_ = &clock;
    Timer1.RunOn(clock);
    Timer3.RunOn(clock);
}

std::int64_t TSupply::NowMs() const { return clock_ ? clock_->NowMs() : runClock_.elapsed(); }

void TSupply::Reset()
{
    readCurrentNext = true;
    readBackActive = false;
    nextCommand1.clear();
    nextCommand2.clear();
    setVoltageText.clear();
    setCurrentText.clear();
    setVoltageValue = 30.0;
    setCurrentValue = 5.0;
    history.fill(HistorySample{});
    historyIndex = 0;
}

std::optional<QString> TSupply::Close()
{
    NotifyAddOns({PanelEvent::Kind::Closing, {}, {}, {}}); // every run ends, sending nothing
    // Commands still waiting are never sent, also when the panel stays open
    // after a failed save: nothing follows the closing "OUT0".
    nextCommand1.clear();
    nextCommand2.clear();
    runSlots_ = {};
    std::optional<QString> failure;
    // The watchdog of a stuck ending (app/signals.h) may have sent it already.
    if (BeginClosingOut0()) {
        try {
            std::string reply;
            Sende_Empfange("OUT0", 0, reply);
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        EndClosingOut0(); // before any box: the watchdog must not wait on one
    }
    return failure;
}

void TSupply::BeforePortCloses()
{
    // A run on this supply ends while its port is still open (another port
    // picked in the dialog): its end reaches this supply, never the next one.
    if (RunActive())
        NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, PortClosing});
    line_->ClearBuffer();
}

void TSupply::AddAddOn(PanelAddOn addOn) { addOns_.push_back(std::move(addOn)); }

void TSupply::NotifyAddOns(const PanelEvent& event)
{
    // An add-on may cause another event while it is told of one (a run that
    // ends from its handler reads the status): that one waits until every
    // add-on has heard the first.
    pendingEvents_.push_back(event);
    if (delivering_)
        return;
    delivering_ = true;
    struct Done {
        TSupply& session;
        ~Done() // also when something escapes an add-on
        {
            session.delivering_ = false;
            session.handCommand_.clear();
        }
    } done{*this};
    while (!pendingEvents_.empty()) {
        const PanelEvent next = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
        // A run that a change by hand ends learns its command in EndRun.
        const bool hand = next.kind == PanelEvent::Kind::HandChange;
        handCommand_ = hand ? next.text : std::string();
        for (std::size_t i = 0; i < addOns_.size(); ++i) {
            try {
                addOns_[i](next);
            } catch (const std::exception& e) {
                // Told after the tick: the poll never stops for one add-on.
                const QString text = QString::fromLocal8Bit(e.what());
                QTimer::singleShot(0, qApp, [text] { ShowErrorReport(text); });
            }
        }
        handCommand_.clear();
        emit Told(next);
    }
}

bool TSupply::ClaimRun(const QString& mark)
{
    if (RunActive())
        return false;
    SetRunMark(mark);
    return true;
}

void TSupply::SetRunMark(const QString& mark)
{
    runMark_ = mark.isEmpty() ? QStringLiteral(" ") : mark;
    emit RunMarkChanged(runMark_);
}

void TSupply::EndRun(bool switchOff, const std::vector<std::string>& keep)
{
    WithdrawRunCommands(nextCommand1, nextCommand2, runSlots_);
    runMark_.clear();
    emit RunMarkChanged(runMark_);
    const std::vector<std::string> end = EndCommands(switchOff, keep, handCommand_);
    if (end.empty() || !line_->Connected())
        return;
    // Straight to the supply, as the closing "OUT0": nothing that waits or
    // follows in the queue can displace it, and the user's command, if one
    // ended the run, goes after it.
    for (const std::string& command : end) {
        std::string reply;
        Sende_Empfange(command, 0, reply);
        GetStatus();
    }
    if (end.front() != "OUT0")
        RestartReadBack(); // the sliders follow the set-points the end sent
}
