// The output and protection buttons: each queues its command and shows the
// requested state on its indicator at once; the next status read shows the
// supply's own. A press is a change by hand, which ends an automated run.
#include "ui/Korad.h"

void TForm1::Button3Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OUT1"});
    SetNextCommand("OUT1");
    outputShape->setBrush(Red);
}

void TForm1::Button4Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OUT0"});
    SetNextCommand("OUT0");
    outputShape->setBrush(Gray);
}

void TForm1::Button10Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OCP1"});
    SetNextCommand("OCP1");
    ocpShape->setBrush(Red);
}

void TForm1::Button11Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OCP0"});
    SetNextCommand("OCP0");
    ocpShape->setBrush(Gray);
}

void TForm1::Button12Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OVP1"});
    SetNextCommand("OVP1");
    ovpShape->setBrush(Red);
}

void TForm1::Button13Click()
{
    NotifyAddOns({PanelEvent::Kind::HandChange, {}, {}, "OVP0"});
    SetNextCommand("OVP0");
    ovpShape->setBrush(Gray);
}
