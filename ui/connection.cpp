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
    // OK's steps run on the session, which owns the port; the port as they
    // left it (also half-way) is the one the window has chosen.
    ComSetup->RunStepsThrough(
        [this](TComSetup::Steps steps, TComSetup::Finished finished) {
            session_.Post([this, steps, finished] {
                std::optional<QString> failure;
                try {
                    steps(session_.ComPort1);
                } catch (const std::exception& e) {
                    failure = QString::fromLocal8Bit(e.what());
                }
                QMetaObject::invokeMethod(
                    this, [this, finished, failure, port = session_.ComPort1.Port()] {
                        port_ = port;
                        finished(failure);
                    });
            });
        },
        [this] { return port_; });
    openedPort_.reset(); // OK may reopen the port already
    const int result = ComSetup->exec();
    Button1->setFocus(Qt::OtherFocusReason); // back on "COM-Setup", never on a slider
    AttemptConnection(result == TComSetup::mrOk, [this] { session_.readKorad(); });
}

void TForm1::ConnectTo(const std::string& port)
{
    openedPort_.reset();
    // What OK in the port dialog does with this port picked and the rate it
    // shows (the one in force, 9600 at start), then the same connection.
    ChoosePort(port);
    Button1->setFocus(Qt::OtherFocusReason);
    AttemptConnection(true, [this] {
        session_.ComPort1.setBaudRate(brCustom);
        session_.readKorad();
    });
}

void TForm1::ChoosePort(const std::string& port)
{
    port_ = port;
    session_.Post([this, port] { session_.ComPort1.setPort(port); });
}

// A per-port panel's settings follow the port it opens; after the attempt
// (also one that failed half-way), so nothing comes between the opening and
// the first exchanges on the line.
void TForm1::AttemptConnection(bool attempt, const std::function<void()>& onSession)
{
    if (!attempt) {
        FollowOpenedPort();
        return;
    }
    session_.Post([this, onSession] {
        struct Follow {
            TForm1* form;
            ~Follow() // also after a failure, which the error report then shows
            {
                QMetaObject::invokeMethod(form, [form = form] { form->FollowOpenedPort(); });
            }
        } follow{this};
        onSession();
    });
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
    const std::string& port = port_;
    setWindowTitle(perPort_ && !port.empty()
                       ? caption + QStringLiteral(" on ") +
                             QFile::decodeName(QByteArray::fromStdString(port))
                       : caption);
}

void TForm1::Button7Click()
{
    session_.Post([this] { session_.GetStatus(); });
}
