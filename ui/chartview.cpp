// The readouts and the chart, repainted from the session's readings.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "measure/chart.h"
#include "measure/format.h"
#include "server/remoteserver.h"

void TForm1::ShowHist()
{
    // Drawn at the screen's resolution; a new picture when the window has moved
    // to a screen at another scale.
    const double scale = Image1->devicePixelRatioF();
    if (Image1->Picture.isNull() || Image1->Picture.devicePixelRatio() != scale)
        Image1->Picture = NewChartPicture(scale);
    DrawChart(Image1->Picture, history_, historyIndex_, setVoltageValue_, setCurrentValue_,
              chartFont_);
    if (Recording())
        DrawRecordMark(Image1->Picture, chartFont_);
    if (remoteShown_.listening)
        DrawRemoteMark(Image1->Picture, remoteShown_.mark, Recording(), chartFont_);
    if (RunActive())
        DrawRunMark(Image1->Picture, runMark_, chartFont_);
    Image1->Shown();
}

// The status byte on the indicators. The status never turns OVP red; with its
// bit set the colour stays. A silent supply gives no byte, and the indicators
// then keep what they show.
void TForm1::ShowStatus(const std::string& reply)
{
    if (reply.empty())
        return;
    const auto status = static_cast<unsigned char>(reply[0]);
    ovpShape->Told(status & cmd::OvpBit ? ovpShape->Brush() : Gray);
    ocpShape->Told(status & cmd::OcpBit ? Red : Gray);
    outputShape->Told(status & cmd::OutputBit ? Red : Gray);
}

void TForm1::ConnectSession()
{
    TSupply* s = &session_;
    connect(s, &TSupply::Traced, this, [this](const std::string& line) { AppendMemo(line); });
    connect(s, &TSupply::StatusRead, this, [this](const std::string& reply) { ShowStatus(reply); });
    connect(s, &TSupply::OutVoltageRead, this,
            [this](const std::string& reply) { SetCaption(UoutLabel, reply + " V"); });
    connect(s, &TSupply::OutCurrentRead, this, [this](const std::string& reply, double power) {
        SetCaption(IOutLabel, reply + " A");
        SetCaption(PowerLabel, FormatPower(power) + " W");
        ShowHist();
    });
    connect(s, &TSupply::Measured, this, [this](int index, const HistorySample& sample) {
        historyIndex_ = index;
        history_[std::size_t(index)] = sample;
    });
    connect(s, &TSupply::SetPointRead, this,
            [this](bool volts, const std::string& reply, const SetPointReply& decoded) {
                (volts ? setVoltageText_ : setCurrentText_) = reply;
                (volts ? setVoltageValue_ : setCurrentValue_) = decoded.value;
                SetCaption(volts ? USetLabel : ISetLabel, reply + (volts ? " V" : " A"));
                ShowSetPoint(volts, decoded.coarse, decoded.fine);
                DescribeSetPoints();
            });
    connect(s, &TSupply::SetPointShown, this,
            [this](bool volts, int coarse, int fine) { ShowSetPoint(volts, coarse, fine); });
    connect(s, &TSupply::IdentityChanged, this,
            [this](const std::string& identity) { SetTitle(Latin1(identity)); });
    connect(s, &TSupply::NoSupply, this,
            [this] { SetTitle(QStringLiteral("no KORAD power supply connected")); });
    connect(s, &TSupply::PortOpened, this, [this](const std::string& port) { openedPort_ = port; });
    connect(s, &TSupply::PortOpenFailed, this, [this] {
        // The port's own description is not shown; the user picks another port.
        ShowMessageBox(this, QStringLiteral("OOPS"),
                       QStringLiteral("Can not open the selected COM-port\r"
                                      "Please check your COM-port-selection"),
                       QMessageBox::Warning);
    });
    connect(s, &TSupply::RunMarkChanged, this, [this](const QString& mark) {
        runMark_ = mark;
        RedrawMarks();
    });
}
