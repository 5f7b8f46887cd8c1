// The hook of the add-ons that ride along with the poll. A failing add-on is
// told about once, after the tick: the poll never stops for one.
#include "ui/Korad.h"

#include "app/errorreport.h"

#include <QTimer>

void TForm1::AddAddOn(PanelAddOn addOn) { addOns_.push_back(std::move(addOn)); }

void TForm1::NotifyAddOns(const PanelEvent& event)
{
    for (const PanelAddOn& addOn : addOns_) {
        try {
            addOn(event);
        } catch (const std::exception& e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QTimer::singleShot(0, this, [text] { ShowErrorReport(text); });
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
