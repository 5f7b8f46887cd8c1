// Measured output: the readouts, the history ring, the power and the chart.
#include "ui/Korad.h"

#include "control/commands.h"
#include "link/remoteserver.h"
#include "measure/chart.h"
#include "measure/format.h"

void TForm1::GetOutVoltage()
{
    std::string reply;
    Sende_Empfange(cmd::OutVoltage, cmd::ValueReply, reply);
    SetCaption(UoutLabel, reply + " V"); // the reply as received, decodable or not
    const double volts = DecodeOutVoltage(reply);
    historyIndex = NextHistoryIndex(historyIndex);
    history[std::size_t(historyIndex)].voltage = volts;
    NotifyAddOns({PanelEvent::Kind::Voltage, MeasuredVoltage(reply), {}, {}});
}

void TForm1::GetOutCurrent()
{
    std::string reply;
    Sende_Empfange(cmd::OutCurrent, cmd::ValueReply, reply);
    SetCaption(IOutLabel, reply + " A");
    HistorySample& newest = history[std::size_t(historyIndex)];
    newest.current = DecodeOutCurrent(reply);
    // The current just read times the voltage of the same record.
    SetCaption(PowerLabel, FormatPower(newest.voltage * newest.current) + " W");
    ShowHist();
    NotifyAddOns({PanelEvent::Kind::Current, MeasuredCurrent(reply), {}, {}});
}

void TForm1::ShowHist()
{
    // Drawn at the screen's resolution; a new picture when the window has moved
    // to a screen at another scale.
    const double scale = Image1->devicePixelRatioF();
    if (Image1->Picture.isNull() || Image1->Picture.devicePixelRatio() != scale)
        Image1->Picture = NewChartPicture(scale);
    DrawChart(Image1->Picture, history, historyIndex, setVoltageValue, setCurrentValue, chartFont_);
    if (Recording())
        DrawRecordMark(Image1->Picture, chartFont_);
    if (remote_ && remote_->Listening())
        DrawRemoteMark(Image1->Picture, remote_->MarkText(), Recording(), chartFont_);
    if (RunActive())
        DrawRunMark(Image1->Picture, runMark_, chartFont_);
    Image1->Shown();
}
