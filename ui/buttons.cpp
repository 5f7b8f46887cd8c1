// The output and protection buttons: each queues its command and shows the
// requested state on its indicator at once; the next status read shows the
// supply's own.
#include "ui/Korad.h"

void TForm1::Button3Click()
{
    SetNextCommand("OUT1");
    outputShape->setBrush(Red);
}

void TForm1::Button4Click()
{
    SetNextCommand("OUT0");
    outputShape->setBrush(Gray);
}

void TForm1::Button10Click()
{
    SetNextCommand("OCP1");
    ocpShape->setBrush(Red);
}

void TForm1::Button11Click()
{
    SetNextCommand("OCP0");
    ocpShape->setBrush(Gray);
}

void TForm1::Button12Click()
{
    SetNextCommand("OVP1");
    ovpShape->setBrush(Red);
}

void TForm1::Button13Click()
{
    SetNextCommand("OVP0");
    ovpShape->setBrush(Gray);
}
