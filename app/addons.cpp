// The hook of the add-ons that ride along with the poll. A failing add-on is
// told about once, after the tick: the poll never stops for one.
#include "ui/Korad.h"

#include "app/errorreport.h"

#include <QTimer>

void TForm1::AddAddOn(PanelAddOn addOn) { addOns_.push_back(std::move(addOn)); }

void TForm1::NotifyAddOns(const PanelEvent& event)
{
    // An add-on may cause another event while it is told of one (a run that
    // ends from its handler reads the status): that one waits until every
    // add-on has heard the first, so all of them hear the events in order.
    pendingEvents_.push_back(event);
    if (delivering_)
        return;
    delivering_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; } // also when something escapes an add-on
    } done{delivering_};
    while (!pendingEvents_.empty()) {
        const PanelEvent next = std::move(pendingEvents_.front());
        pendingEvents_.pop_front();
        for (std::size_t i = 0; i < addOns_.size(); ++i) {
            try {
                addOns_[i](next);
            } catch (const std::exception& e) {
                const QString text = QString::fromLocal8Bit(e.what());
                QTimer::singleShot(0, this, [text] { ShowErrorReport(text); });
            }
        }
    }
}

bool TForm1::ClaimRun(const QString& mark)
{
    if (RunActive())
        return false;
    SetRunMark(mark);
    return true;
}

void TForm1::SetRunMark(const QString& mark)
{
    runMark_ = mark.isEmpty() ? QStringLiteral(" ") : mark;
    RedrawMarks();
}

void TForm1::EndRun(bool switchOff)
{
    WithdrawRunCommands(nextCommand1, nextCommand2, runSlots_);
    runMark_.clear();
    RedrawMarks();
    if (!switchOff || !ComPort1.Connected())
        return;
    // Straight to the supply, as the closing "OUT0": nothing that waits or
    // follows in the queue can displace it, and the user's command, if one
    // ended the run, goes after it.
    std::string reply;
    Sende_Empfange("OUT0", 0, reply);
    GetStatus();
}
