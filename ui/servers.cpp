// The control socket and the readings for Prometheus on the panel: started
// from the command line or the chart's menu, attached to the hook at their
// first start, and shown on the chart ("REMOTE").
#include "ui/Korad.h"

#include "app/errorreport.h"
#include "server/remoteserver.h"
#include "server/metricsserver.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// A cancelled dialog gives no ServerChoice at all, so on == false is a real wish: the user pressed
// OK with the box unticked.
struct ServerChoice {
    bool on;
    quint16 port;
};

// Whether a server listens, and on which port; nothing when cancelled.
std::optional<ServerChoice> AskServer(QWidget* parent, const QString& title, const QString& about,
                                      bool on, quint16 port)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ServerDialog"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(about, &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* listen = new QCheckBox(QStringLiteral("&Listen on 127.0.0.1 and ::1, port:"), &dialog);
    listen->setObjectName(QStringLiteral("ListenBox"));
    listen->setChecked(on);
    auto* number = new QSpinBox(&dialog);
    number->setObjectName(QStringLiteral("PortSpin"));
    // Starting at 1 keeps out port 0, which would let the system pick a port; ending at 65535
    // makes the cast to quint16 below lossless.
    number->setRange(1, 65535);
    number->setAccessibleName(QStringLiteral("Port")); // the box above says of what
    // Must follow setRange: a new spin box ends at 99, so 5025 set before the range would be cut
    // to 99.
    number->setValue(port);
    layout->addWidget(listen);
    layout->addWidget(number);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return ServerChoice{listen->isChecked(), quint16(number->value())};
}

// A server made while the panel runs learns the set-points as last read back,
// and the status at the next tick; the readings come with the poll.
template <typename Server> void Introduce(TSupply& session, Server& server)
{
    // The add-on holds the server by reference, so the server must live as long as the session may
    // call it. Listen runs this once for each server it makes; a second run would hand it every
    // event twice.
    session.AddAddOn([&server](const PanelEvent& event) { server.Take(event); });
    if (!session.Polling())
        return;
    // Handed straight to the new server, not through the session's hook, so the other add-ons
    // don't hear old set-points again.
    server.Take({PanelEvent::Kind::SetVoltage, {}, {}, session.setVoltageText});
    server.Take({PanelEvent::Kind::SetCurrent, {}, {}, session.setCurrentText});
    session.RequestStatus();
}

void Warn(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, QCoreApplication::applicationName(), text, QMessageBox::Warning);
}
} // namespace

// On the session's thread, where the servers live: made at their first start.
std::optional<QString> TForm1::Listen(bool remote, quint16 port)
{
    std::optional<QString> why;
    if (remote) {
        // Made once and kept: stopping only closes it, so a later start finds the object with its
        // add-on already in place.
        if (!remote_) {
            remote_ = new TRemoteServer(session_);
            // The session now owns the server. Qt refuses a parent that lives in another thread,
            // one reason why this must run on the session's thread.
            remote_->setParent(&session_);
            remote_->OnChange = [this] { ServersChanged(); };
            Introduce(session_, *remote_);
        }
        why = remote_->Listen(port);
    } else {
        if (!metrics_) {
            metrics_ = new TMetricsServer(session_);
            metrics_->setParent(&session_);
            Introduce(session_, *metrics_);
        }
        why = metrics_->Listen(port);
    }
    // Reckoned from both servers and after the attempt, so a failed start of one does not end the
    // fresh status that the other still needs.
    session_.KeepStatusFresh(ServerOn());
    ServersChanged();
    return why;
}

// Control goes to the session's thread and back: Post runs Listen there, then invokeMethod brings
// the outcome to the window's thread, where done may touch widgets. An empty why means that the
// server listens. done is called without a test, so it must be callable.
void TForm1::StartServer(bool remote, quint16 port, ServerDone done)
{
    session_.Post([this, remote, port, done] {
        const std::optional<QString> why = Listen(remote, port);
        QMetaObject::invokeMethod(this, [done, why] { done(why); });
    });
}

void TForm1::StartRemote(quint16 port, ServerDone done)
{
    StartServer(true, port, std::move(done));
}

void TForm1::StartMetrics(quint16 port, ServerDone done)
{
    StartServer(false, port, std::move(done));
}

// The window waits for the session here: only at start-up, before it is shown.
std::optional<QString> TForm1::ListenAndWait(bool remote, quint16 port)
{
    std::optional<QString> why;
    // The lambda writes into this frame's why by reference, which holds only because the wait
    // lasts until the lambda has run.
    WaitForSession([&] { why = Listen(remote, port); });
    return why;
}

std::optional<QString> TForm1::StartRemote(quint16 port) { return ListenAndWait(true, port); }

std::optional<QString> TForm1::StartMetrics(quint16 port) { return ListenAndWait(false, port); }

void TForm1::StopServer(bool remote)
{
    session_.Post([this, remote] {
        // The pointers are tested here, on the session's thread where Listen sets them. A server
        // that was never started is passed over.
        if (remote && remote_)
            remote_->Close();
        if (!remote && metrics_)
            metrics_->Close();
        session_.KeepStatusFresh(ServerOn());
        ServersChanged();
    });
}

// Closes at once instead of posting, and leaves the status refresh as it is; the caller has to see
// to the right thread.
void TForm1::CloseServers()
{
    if (remote_)
        remote_->Close();
    if (metrics_)
        metrics_->Close();
}

void TForm1::StopRemote() { StopServer(true); }

void TForm1::StopMetrics() { StopServer(false); }

// Reads the servers themselves, so it belongs on the session's thread; the window goes by
// remoteShown_ and metricsShown_ instead.
bool TForm1::ServerOn() const
{
    return (remote_ && remote_->Listening()) || (metrics_ && metrics_->Listening());
}

void TForm1::ServersChanged()
{
    // The state is copied here, on the session's thread, and the copies travel to the window,
    // which so never touches a server. One that was never made is shown as a default ServerShown.
    ServerShown remote, metrics;
    if (remote_)
        remote = {remote_->Listening(), remote_->Port(), remote_->LastPort(), remote_->MarkText()};
    if (metrics_)
        metrics = {metrics_->Listening(), metrics_->Port(), 0, {}};
    QMetaObject::invokeMethod(this, [this, remote, metrics] {
        remoteShown_ = remote;
        metricsShown_ = metrics;
        RedrawMarks();
    });
}

void TForm1::RemoteClick()
{
    const bool on = remoteShown_.listening;
    const std::optional<ServerChoice> choice = AskServer(
        this, QStringLiteral("Remote control"),
        QStringLiteral("Scripts of this machine's own user command the supply through the "
                       "panel, in the supply's own language (VISA resource "
                       "TCPIP::127.0.0.1::PORT::SOCKET)."),
        on, remoteShown_.lastPort ? remoteShown_.lastPort : 5025); // in use, or last used
    // Nothing to do after a cancel, or when it listens on 5025 and OK came back with 5025. Another
    // port goes straight to StartRemote, with no stop before it.
    if (!choice || (on && choice->on && choice->port == remoteShown_.port))
        return;
    if (!choice->on)
        StopRemote();
    else
        StartRemote(choice->port, [this](std::optional<QString> why) {
            // Runs on the window's thread, as StartServer brings it back there, so a message box
            // may open here.
            if (why)
                Warn(this, QStringLiteral("Remote control cannot listen: %1.").arg(*why));
        });
}

void TForm1::MetricsClick()
{
    const bool on = metricsShown_.listening;
    // When not listening it offers 9105 again, whatever port was used before, since ServersChanged
    // passes no last port for the metrics.
    const std::optional<ServerChoice> choice =
        AskServer(this, QStringLiteral("Metrics"),
                  QStringLiteral("Prometheus reads the readings at "
                                 "http://127.0.0.1:PORT/metrics."),
                  on, on ? metricsShown_.port : 9105);
    if (!choice || (on && choice->on && choice->port == metricsShown_.port))
        return;
    if (!choice->on)
        StopMetrics();
    else
        StartMetrics(choice->port, [this](std::optional<QString> why) {
            if (why)
                Warn(this, QStringLiteral("The metrics cannot be served: %1.").arg(*why));
        });
}
