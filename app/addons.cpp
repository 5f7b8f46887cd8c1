// The hook of the add-ons that ride along with the poll. A failing add-on is
// told about once, after the tick: the poll never stops for one.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "measure/chart.h"
#include "ui/sequencewindow.h"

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
        TForm1& form;
        ~Done() // also when something escapes an add-on
        {
            form.delivering_ = false;
            form.handCommand_.clear();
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
                const QString text = QString::fromLocal8Bit(e.what());
                QTimer::singleShot(0, this, [text] { ShowErrorReport(text); });
            }
        }
        handCommand_.clear();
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

void TForm1::EndRun(bool switchOff, const std::vector<std::string>& keep)
{
    WithdrawRunCommands(nextCommand1, nextCommand2, runSlots_);
    runMark_.clear();
    RedrawMarks();
    const std::vector<std::string> end = EndCommands(switchOff, keep, handCommand_);
    if (end.empty() || !ComPort1.Connected())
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

// A click on the run's mark on the chart opens the window of the run.
bool TForm1::RunMarkClick(QPoint at)
{
    if (!RunActive() || !RunMarkBox(runMark_, chartFont_).contains(at))
        return false;
    if (sequenceWindow_ && sequenceWindow_->Sequencer().Active())
        SequenceClick();
    else
        CurveClick();
    return true;
}
