// The output and protection buttons: each hands its command to the session and
// shows the requested state on its indicator at once; the next status read
// shows the supply's own. A press is a change by hand, which ends an automated run.
#include "ui/Korad.h"

void TForm1::SwitchClick(const char* command, TShape* shape, const QColor& shown)
{
    session_.Post([this, command = std::string(command)] { session_.HandCommand(command); });
    shape->setBrush(shown);
}

void TForm1::Button3Click() { SwitchClick("OUT1", outputShape, Red); }
void TForm1::Button4Click() { SwitchClick("OUT0", outputShape, Gray); }
void TForm1::Button10Click() { SwitchClick("OCP1", ocpShape, Red); }
void TForm1::Button11Click() { SwitchClick("OCP0", ocpShape, Gray); }
void TForm1::Button12Click() { SwitchClick("OVP1", ovpShape, Red); }
void TForm1::Button13Click() { SwitchClick("OVP0", ovpShape, Gray); }
