// The one request/reply exchange with the supply.
#include "ui/Korad.h"

#include <QThread>

void TForm1::Sende_Empfange(const std::string& command, int replyLength, std::string& reply)
{
    if (!ComPort1.Connected())
        return;
    try {
        if (!command.empty()) {
            ComPort1.ClearBuffer();
            // The supply knows where a command ends only by the quiet time before
            // the next one: no terminator follows a command.
            QThread::msleep(100);
            ComPort1.ClearBuffer(); // drops what came in during the pause
            ComPort1.Write(command.substr(0, 63));
        }
        reply.clear();
        if (replyLength >= 1)
            reply = ComPort1.Read(replyLength);
    } catch (const EComPort&) {
        if (!ComPort1.Connected()) // the adapter is gone: the port has closed
            NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, {}});
        throw;
    }
}
