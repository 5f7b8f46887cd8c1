// The one request/reply exchange with the supply, and identifying it.
#include "control/supply.h"

void TSupply::Sende_Empfange(const std::string& command, int replyLength, std::string& reply)
{
    if (!line_->Connected())
        return;
    try {
        if (!command.empty()) {
            line_->ClearBuffer();
            // The supply knows where a command ends only by the quiet time before
            // the next one: no terminator follows a command.
            line_->Pause(100);
            line_->ClearBuffer(); // drops what came in during the pause
            line_->Write(command.substr(0, 63));
        }
        reply.clear();
        if (replyLength >= 1)
            reply = line_->Read(replyLength);
    } catch (const EComPort&) {
        if (!line_->Connected()) // the adapter is gone: the port has closed
            NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, {}});
        throw;
    }
}

std::string TSupply::Identify()
{
    std::string reply;
    Sende_Empfange(cmd::Identity, cmd::LongReply, reply);
    identity_ = reply;
    emit IdentityChanged(identity_);
    return reply;
}

void TSupply::readKorad()
{
    // Whatever answers next is new; a run learns why it ends.
    NotifyAddOns({PanelEvent::Kind::Disconnected, {}, {}, Reidentifying});
    if (!ComPort1.Connected()) {
        try {
            ComPort1.Open();
            ComPort1.ClearBuffer();
        } catch (const std::exception&) {
            // The port's own description is not shown; the user picks another port.
            emit PortOpenFailed();
        }
    }
    if (!ComPort1.Connected())
        return;
    const std::string identity = Identify();
    if (identity.substr(0, 5) == "KORAD") {
        Timer1.setEnabled(true);
        readBackActive = true;
        try {
            GetSetVoltage();
            GetSetCurrent();
        } catch (...) {
            readBackActive = false; // a broken read-back must not silence the sliders
            throw;
        }
        readBackActive = false;
    } else {
        ComPort1.Close();
        Timer1.setEnabled(false);
        identity_.clear();
        emit NoSupply();
    }
}
