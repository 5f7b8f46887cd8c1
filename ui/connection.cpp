// The port dialog and the status button: the session does the line's work.
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "settings/portfile.h"
#include "ui/comsetup.h"

#include <QFile>

void TForm1::Button1Click() { ComPortSetup(); }

void TForm1::ComPortSetup()
{
    if (!ComSetup)
        return;
    AttemptConnection([this] {
        const int result = ComSetup->exec();
        Button1->setFocus(Qt::OtherFocusReason); // back on "COM-Setup", never on a slider
        if (result == TComSetup::mrOk)
            session_.readKorad();
    });
}

void TForm1::ConnectTo(const std::string& port)
{
    AttemptConnection([this, &port] {
        // What OK in the port dialog does with this port picked and the rate
        // it shows (the one in force, 9600 at start), then the same connection.
        session_.ComPort1.setPort(port);
        session_.ComPort1.setBaudRate(brCustom);
        Button1->setFocus(Qt::OtherFocusReason);
        session_.readKorad();
    });
}

// A per-port panel's settings follow the port it opens; after the attempt
// (also one that failed half-way), so nothing comes between the opening and
// the first exchanges on the line.
void TForm1::AttemptConnection(const std::function<void()>& attempt)
{
    openedPort_.reset();
    try {
        attempt();
    } catch (...) {
        FollowOpenedPort();
        throw;
    }
    FollowOpenedPort();
}

void TForm1::FollowOpenedPort()
{
    const std::optional<std::string> opened = std::exchange(openedPort_, std::nullopt);
    if (!perPort_ || !opened)
        return;
    if (!filePort_.empty() && PortFileName(*opened) == PortFileName(filePort_)) {
        fileHeld_ = true; // its own port, opened at last: its file is this panel's now
        return;
    }
    // The memories kept while on the port left stay in that port's file.
    if (fileHeld_)
        Guarded([this] { SaveInit(); });
    filePort_ = *opened;
    fileHeld_ = true;
    Guarded([this] { ReadSettings(LoadPath(), true); });
}

void TForm1::SetTitle(const QString& caption)
{
    const std::string& port = session_.ComPort1.Port();
    setWindowTitle(perPort_ && !port.empty()
                       ? caption + QStringLiteral(" on ") +
                             QFile::decodeName(QByteArray::fromStdString(port))
                       : caption);
}

void TForm1::Button7Click() { session_.GetStatus(); }
