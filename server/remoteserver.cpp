#include "server/remoteserver.h"

#include "app/errorreport.h"
#include "control/clients.h"
#include "control/commands.h"
#include "server/loopback.h"

#include <QFile>
#include <QTcpSocket>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// How the kernel lists one end of a connection.
std::string Endpoint(const QHostAddress& address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = address.toIPv4Address();
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(ip >> 24), static_cast<unsigned char>(ip >> 16),
            static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)};
        return ProcNetEndpoint(bytes, 4, port);
    }
    const Q_IPV6ADDR ip = address.toIPv6Address();
    return ProcNetEndpoint(ip.c, 16, port);
}

// The client's end of a connection as the kernel lists it.
std::optional<SocketRow> ClientEnd(QTcpSocket& socket)
{
    const bool v4 = socket.peerAddress().protocol() == QAbstractSocket::IPv4Protocol;
    QFile table(v4 ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    return FindSocket(table.readAll().toStdString(),
                      Endpoint(socket.peerAddress(), socket.peerPort()),
                      Endpoint(socket.localAddress(), socket.localPort()));
}
} // namespace

TRemoteServer::TRemoteServer(ScriptSupply& supply) : supply_(supply)
{
    // Its parts move to another thread with it.
    for (QObject* part : std::initializer_list<QObject*>{&v4_, &v6_, &watch_})
        part->setParent(this);
    for (QTcpServer* server : {&v4_, &v6_}) {
        server->setMaxPendingConnections(int(MaxClients));
        connect(server, &QTcpServer::newConnection, this, [this, server] { Accept(*server); });
    }
    watch_.setInterval(WatchMs);
    connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
    clock_.start();
}

TRemoteServer::~TRemoteServer()
{
    OnChange = nullptr;
    Close();
}

std::optional<QString> TRemoteServer::Listen(quint16 port)
{
    Close();
    std::optional<QString> why = ListenLoopback(v4_, v6_, port);
    if (!why)
        lastPort_ = Port();
    // Accepted sockets take the listening one's receive buffer: a small one,
    // so that what a client sends ahead waits in its own system, not here.
    for (QTcpServer* server : {&v4_, &v6_})
        if (server->isListening()) {
            const int size = ReceiveBuffer;
            ::setsockopt(int(server->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size,
                         sizeof size);
        }
    if (OnChange)
        OnChange();
    return why;
}

void TRemoteServer::Close()
{
    v4_.close();
    v6_.close();
    for (const std::unique_ptr<Client>& client : clients_)
        Forget(*client);
    sending_ = nullptr;
    Prune();
}

int TRemoteServer::Clients() const
{
    int count = 0;
    for (const std::unique_ptr<Client>& client : clients_)
        count += !client->gone;
    return count;
}

QString TRemoteServer::MarkText() const
{
    const int n = Clients();
    return n ? QStringLiteral("%1 %2").arg(QLatin1String(Mark)).arg(n) : QLatin1String(Mark);
}

void TRemoteServer::LogOnce(const QString& key, const QString& text)
{
    if (logged_.insert(key).second)
        qWarning("ka3005p-panel: remote control: %s", qPrintable(text));
}

// Only the user who runs the panel may command the supply: the owner of the
// client's end of the connection, as the kernel lists it. A client that has
// closed before the panel took it may be listed without an owner, or no more.
TRemoteServer::Owner TRemoteServer::OwnerOf(QTcpSocket& socket) const
{
    const std::optional<SocketRow> end = ClientEnd(socket);
    if (!end || !end->uid)
        return Owner::Unknown;
    return *end->uid == unsigned(::getuid()) ? Owner::Us : Owner::Other;
}

// Whether the socket has not yet read the client's end.
bool TRemoteServer::StillConnected(const Client& client)
{
    return client.socket->isOpen() &&
           client.socket->state() == QAbstractSocket::ConnectedState;
}

// Whether the client has closed its end while what it sent before still waits
// unread in the system: its end has left the established state (or the table).
// Only the kernel tells: the socket itself says so only once all is read.
bool TRemoteServer::PeerClosed(QTcpSocket& socket) const
{
    const std::optional<SocketRow> end = ClientEnd(socket);
    return !end || end->state != Established;
}

void TRemoteServer::Accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        const Owner owner = OwnerOf(*socket);
        if (owner == Owner::Other)
            LogOnce(QStringLiteral("user"),
                    QStringLiteral("refused a connection from another user account (only "
                                   "the panel's own user, uid %1, may command the supply)")
                        .arg(::getuid()));
        else if (owner == Owner::Unknown)
            LogOnce(QStringLiteral("owner"),
                    QStringLiteral("refused a connection that closed before the panel took it: "
                                   "its user can no longer be told (a script stays connected "
                                   "until it has an answer)"));
        if (owner != Owner::Us) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (std::size_t(Clients()) >= MaxClients) {
            LogOnce(QStringLiteral("many"),
                    QStringLiteral("refused a connection: %1 clients are connected already")
                        .arg(MaxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        socket->setReadBufferSize(ReadChunk); // the rest waits in the system: back-pressure
        // Replies the client does not read pile up in the system's buffer
        // before they reach ours (MaxUnread): keep that one small too.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(SendBuffer));
        auto client = std::make_unique<Client>();
        client->socket = socket;
        Client* c = client.get();
        clients_.push_back(std::move(client));
        connect(socket, &QTcpSocket::readyRead, this, [this] { Resume(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            c->gone = true;
            Resume();
        });
        watch_.start();
    }
    if (OnChange && Clients() != shownClients_) {
        shownClients_ = Clients();
        OnChange();
    }
}

// Serves every client in turn, the one after the latest to send a command
// first, as long as one of them gets on. Events that arrive meanwhile (a command sent at once)
// only ask for another round.
void TRemoteServer::Resume()
{
    if (busy_) {
        again_ = true;
        return;
    }
    busy_ = true;
    do {
        again_ = false;
        const std::size_t n = clients_.size(), first = turn_;
        for (std::size_t i = 0; i < n; ++i)
            Serve(*clients_[(first + i) % n]);
    } while (again_);
    busy_ = false;
    Prune();
    if (readFull_ && !resumeSoon_) {
        readFull_ = false;
        resumeSoon_ = true;
        QTimer::singleShot(0, this, [this] {
            resumeSoon_ = false;
            Resume();
        });
    }
}

void TRemoteServer::Serve(Client& client)
{
    if (client.gone) {
        Leave(client);
        return;
    }
    Read(client);
    // An incomplete line that is being read: its time runs (Watch).
    if (client.waiting || (!client.skipping && client.pending.empty()))
        client.partialSince.reset();
    else if (!client.partialSince)
        client.partialSince = clock_.elapsed();
}

void TRemoteServer::Read(Client& client)
{
    while (!client.gone) {
        if (client.waiting) {
            if (!Carry(client, *client.waiting))
                return; // its socket is not read until this is carried out
            client.waiting.reset();
            continue;
        }
        std::string line;
        switch (TakeLine(client.pending, client.skipping, line)) {
        case LineTake::TooLong:
            Fail(client, remote_error::TooLong, "Too much data; a line holds at most 256 bytes");
            continue;
        case LineTake::Line: {
            const RemoteRequest request = ParseRemoteLine(line);
            if (!Carry(client, request)) {
                client.waiting = request;
                return;
            }
            continue;
        }
        case LineTake::None:
            break;
        }
        if (!client.socket->isOpen()) // reset by the client: what it sent before is read
            return;
        const qint64 room = ReadChunk - qint64(client.pending.size());
        const QByteArray bytes = client.socket->read(room);
        if (bytes.isEmpty())
            return;
        // A full chunk: the system may hold more, and the socket does not
        // always say so again. Another round comes after the events waiting.
        readFull_ = readFull_ || bytes.size() == room;
        client.pending.append(bytes.constData(), std::size_t(bytes.size()));
    }
}

// A client that has gone: all it sent is read at once, its commands reduced
// to the last of each setting, and those carried out once its end has been
// read. The rest of what it sent waits in the system, a few kilobytes at a
// time, and the session's thread takes events only between its exchanges:
// read from the system here, or the supply would step through the
// intermediate values for seconds after the client went.
void TRemoteServer::Leave(Client& client)
{
    if (client.waiting && client.waiting->kind == RemoteKind::Command)
        client.tail.Add(client.waiting->command);
    client.waiting.reset();
    for (;;) {
        std::string line;
        const LineTake take = TakeLine(client.pending, client.skipping, line);
        if (take == LineTake::Line) {
            const RemoteRequest request = ParseRemoteLine(line);
            if (request.kind == RemoteKind::Command)
                client.tail.Add(request.command);
            continue;
        }
        if (take == LineTake::TooLong)
            continue;
        QByteArray bytes = client.socket->isOpen() ? client.socket->read(DrainChunk) : QByteArray();
        if (bytes.isEmpty() && StillConnected(client) && client.socket->waitForReadyRead(0))
            bytes = client.socket->read(DrainChunk); // at its end: disconnected
        if (bytes.isEmpty())
            break;
        client.pending.append(bytes.constData(), std::size_t(bytes.size()));
    }
    if (StillConnected(client))
        return; // more of it is on its way: its last values are not known yet
    while (!client.tail.Empty() && Carry(client, {RemoteKind::Command, client.tail.Front(), 0, {}}))
        client.tail.PopFront();
}

// Every WatchMs: a client whose line stays incomplete is closed; one that
// waits for its command and has closed meanwhile is found gone. (A query
// waits a reading or two and its client is read again after it; asking the
// kernel's table for each waiting query would cost the poll its pace.)
void TRemoteServer::Watch()
{
    const qint64 now = clock_.elapsed();
    for (const std::unique_ptr<Client>& c : clients_) {
        if (c->gone)
            continue;
        if (c->partialSince && now - *c->partialSince > LineTimeoutMs)
            Drop(*c, QStringLiteral("closed a client whose line stayed incomplete for %1 s")
                         .arg(LineTimeoutMs / 1000));
        else if (c->waiting && c->waiting->kind == RemoteKind::Command && PeerClosed(*c->socket)) {
            c->gone = true;
            c->socket->setReadBufferSize(DrainChunk);
        }
    }
    if (clients_.empty())
        watch_.stop();
    Resume();
}

// Carries one request out, or says it must wait (false).
bool TRemoteServer::Carry(Client& client, const RemoteRequest& request)
{
    // What follows a command waits until the supply has it and its status came
    // back: a script sees its own writes.
    if (client.awaitingStatus)
        return false;
    switch (request.kind) {
    case RemoteKind::Nothing:
        return true;
    case RemoteKind::Refused:
        Fail(client, request.error, request.text.c_str());
        return true;
    case RemoteKind::ClearErrors:
        client.errors.clear();
        return true;
    case RemoteKind::Command:
        if (supply_.RunActive()) {
            Fail(client, remote_error::RunActive,
                 "Settings conflict; a sequence or an I-V sweep runs on the panel");
            return true;
        }
        if (!supply_.Polling()) {
            Fail(client, remote_error::NotConnected,
                 "Hardware missing; the panel is not connected");
            return true;
        }
        // Only into an empty queue: a change by hand then comes after it, and
        // the two-slot rule never drops it.
        // And only after the poll measured both since this client's previous
        // command: between any two of its commands a voltage and a current
        // reading, and at most one command of each client before them; no
        // flood starves the poll.
        if (sending_ || !supply_.QueueEmpty() || client.needVoltage || client.needCurrent)
            return false;
        sending_ = &client;
        // The next command goes to the next client: commands take turns.
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (clients_[i].get() == &client)
                turn_ = (i + 1) % clients_.size();
        client.awaitingStatus = true;
        client.setPoint = request.command.rfind(cmd::VoltagePrefix, 0) == 0 ||
                          request.command.rfind(cmd::CurrentPrefix, 0) == 0;
        supply_.SendFromScript(request.command);
        return true;
    case RemoteKind::Complete:
    case RemoteKind::Wait:
        if (client.needVoltage || client.needCurrent)
            return false;
        if (request.kind == RemoteKind::Complete)
            Reply(client, "1");
        return true;
    default:
        return Answer(client, request);
    }
}

bool TRemoteServer::Answer(Client& client, const RemoteRequest& request)
{
    const RemoteKind kind = request.kind;
    if (kind == RemoteKind::NextError) {
        Reply(client, PopError(client.errors));
        return true;
    }
    const bool setPoint = kind == RemoteKind::SetVoltage || kind == RemoteKind::SetCurrent;
    if (setPoint && client.awaitingReadBack) {
        ReadBackNow();
        return false;
    }
    // A measurement is one the poll takes after the query came (after a
    // command: after its status read). A script that asks again gets a new
    // reading, never the one it had, as from the supply itself; one that asks
    // in a loop goes at the poll's pace, not as fast as the processor can.
    if (kind == RemoteKind::OutVoltage || kind == RemoteKind::OutCurrent) {
        bool& need = kind == RemoteKind::OutVoltage ? client.needVoltage : client.needCurrent;
        if (!client.measureAsked && supply_.Polling()) {
            client.measureAsked = true;
            need = true;
        }
        if (need)
            return false;
        client.measureAsked = false;
    }
    if (!supply_.Polling()) {
        Fail(client, remote_error::NotConnected, "Hardware missing; the panel is not connected");
        return true;
    }
    std::optional<std::string> text;
    switch (kind) {
    case RemoteKind::Identity:
        text = supply_.Identity();
        break;
    case RemoteKind::SetVoltage:
        if (!last_.setVoltage.empty())
            text = last_.setVoltage;
        break;
    case RemoteKind::SetCurrent:
        if (!last_.setCurrent.empty())
            text = last_.setCurrent;
        break;
    case RemoteKind::OutVoltage:
        if (last_.volts)
            text = VoltageReply(*last_.volts);
        break;
    case RemoteKind::OutCurrent:
        if (last_.amps)
            text = CurrentReply(*last_.amps);
        break;
    case RemoteKind::Status:
        if (last_.status)
            text = std::string(1, char(*last_.status)); // the one byte, as the supply sends it
        break;
    default:
        break;
    }
    // No answer from the supply, no value: the client's read times out, and
    // SYST:ERR? says why.
    if (!text)
        Fail(client, remote_error::NoAnswer,
             "Data stale; the supply did not answer its latest read");
    else
        Reply(client, *text);
    return true;
}

// A client asks for a set-point it changed: the read-back goes out now,
// instead of after the sliders' half-second pause.
void TRemoteServer::ReadBackNow()
{
    if (readBackSoon_)
        return;
    readBackSoon_ = true;
    QTimer::singleShot(0, this, [this] {
        readBackSoon_ = false;
        if (supply_.Polling() && supply_.ReadBackPending())
            Guarded([this] { supply_.ReadBackNow(); });
    });
}

void TRemoteServer::Reply(Client& client, const std::string& text)
{
    if (client.gone)
        return;
    client.socket->write(text.data(), qint64(text.size()));
    client.socket->write("\n", 1);
    client.socket->flush(); // now, without waiting: the next tick would hold it for its exchange
    if (client.socket->bytesToWrite() > MaxUnread)
        Drop(client, QStringLiteral("dropped a client that does not read its replies"));
}

void TRemoteServer::Fail(Client& client, int code, const char* text)
{
    PushError(client.errors, code, text);
}

// Closes a client at once; the commands it sent that the panel read and has
// not carried out are left as when it goes by itself (Leave).
void TRemoteServer::Drop(Client& client, const QString& why)
{
    if (client.gone)
        return;
    if (!why.isEmpty())
        LogOnce(why, why);
    client.gone = true;
    client.skipping = false;
    if (const std::size_t end = client.pending.rfind('\n'); end != std::string::npos)
        client.pending.resize(end + 1); // complete lines only
    else
        client.pending.clear();
    client.socket->disconnect(this); // no signal of it while the clients are gone through
    client.socket->abort();
}

// Closes a client and forgets all of it (the server stops): a command of it
// already in the queue still goes out.
void TRemoteServer::Forget(Client& client)
{
    client.gone = true;
    client.waiting.reset();
    client.pending.clear();
    client.tail.Clear();
    client.awaitingStatus = false;
    client.socket->disconnect(this);
    client.socket->abort();
}

void TRemoteServer::Prune()
{
    if (busy_)
        return;
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        const bool done = c.gone && !c.waiting && !c.awaitingStatus && c.tail.Empty() &&
                          c.socket->state() == QAbstractSocket::UnconnectedState &&
                          c.socket->bytesAvailable() == 0 &&
                          c.pending.find('\n') == std::string::npos;
        if (!done) {
            ++it;
            continue;
        }
        if (sending_ == &c)
            sending_ = nullptr; // its status read is nobody's now
        c.socket->disconnect(this);
        c.socket->deleteLater();
        it = clients_.erase(it);
    }
    if (OnChange && Clients() != shownClients_) {
        shownClients_ = Clients();
        OnChange();
    }
}

void TRemoteServer::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    FollowReadings(last_, event);
    switch (event.kind) {
    case Kind::Status:
        if (Client* c = sending_) {
            sending_ = nullptr;
            c->awaitingStatus = false;
            if (!event.status)
                Fail(*c, remote_error::NoAnswer,
                     "Data stale; the supply did not answer the status read after the command");
            c->needVoltage = c->needCurrent = true;
            if (c->setPoint) {
                c->awaitingReadBack = true;
                supply_.RequestReadBack(); // as after a change by hand: the sliders then agree
            }
        }
        break;
    case Kind::Voltage:
    case Kind::Current: {
        const bool volts = event.kind == Kind::Voltage;
        for (const std::unique_ptr<Client>& client : clients_)
            (volts ? client->needVoltage : client->needCurrent) = false;
        break;
    }
    case Kind::SetCurrent: // the second half of a read-back
        for (const std::unique_ptr<Client>& client : clients_)
            client->awaitingReadBack = false;
        break;
    case Kind::Disconnected:
        if (Client* c = sending_) {
            sending_ = nullptr;
            c->awaitingStatus = false;
            Fail(*c, remote_error::NotConnected,
                 "Hardware missing; the connection was lost, the command may not have arrived");
        }
        // Nothing more comes of this connection: nobody waits for it.
        for (const std::unique_ptr<Client>& client : clients_)
            client->awaitingReadBack = client->needVoltage = client->needCurrent = false;
        break;
    case Kind::Closing:
        Close(); // nothing of a client follows the closing "OUT0"
        return;
    case Kind::Tick:
        break;
    default:
        return;
    }
    Resume();
}
