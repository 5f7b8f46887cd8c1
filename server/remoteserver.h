// The control socket: scripts command the supply through the panel, in the
// supply's own language (link/remote.h), while the window shows it all. It
// rides on the panel's hook (app/addons.h): a client's command goes into the
// panel's queue only when the queue is empty, so nothing displaces it, and
// only after the poll has measured once of each (voltage and current) since
// that client's previous command, so no flood starves the poll. The client's
// socket is not read while its command waits (back-pressure). Queries are
// answered from what the poll heard, never by an exchange of their own; a
// measurement waits for one the poll takes after it was asked (after a
// command: after that command's status read).
// A client that goes leaves the supply as its commands leave it, at once (its
// unsent commands reduced, link/remote.h CommandTail). Everything is
// non-blocking: no client can hold up the poll.
#pragma once

#include "control/panelevent.h"
#include "server/remote.h"
#include "measure/lastreadings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTcpSocket;
class ScriptSupply;

class TRemoteServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MaxClients = 5;
    // What the panel holds of a client it reads: one line and a bit (lines end
    // at 256 bytes); the rest waits in the system, whose buffer is kept small.
    static constexpr qint64 ReadChunk = 512;
    static constexpr int ReceiveBuffer = 2048;  // the system makes about twice that
    static constexpr qint64 DrainChunk = 16384; // read at a time from a client that has gone
    static constexpr qint64 MaxUnread = 4096;   // replies a client has not read: dropped beyond
    static constexpr qint64 SendBuffer = 8192;  // the system's buffer for the replies
    static constexpr int LineTimeoutMs = 5000;  // an incomplete line: the client is closed
    static constexpr int WatchMs = 250;         // how often the clients are looked after
    static constexpr const char* Mark = "REMOTE";

    explicit TRemoteServer(ScriptSupply& supply);
    ~TRemoteServer() override;

    // Listens on 127.0.0.1 and ::1 at port (0: a free one). Returns why not.
    std::optional<QString> Listen(quint16 port);
    void Close(); // every client goes; a command already in the queue still goes out
    bool Listening() const { return v4_.isListening(); }
    quint16 Port() const { return v4_.serverPort(); }
    quint16 LastPort() const { return lastPort_; } // the port listened on last; 0: never
    int Clients() const;
    QString MarkText() const; // "REMOTE", and the number of clients when there are any

    void Take(const PanelEvent& event);
    std::function<void()> OnChange; // listening or the number of clients changed

private:
    struct Client {
        QTcpSocket* socket = nullptr;
        std::string pending; // received, not yet taken as lines
        bool skipping = false;
        ErrorQueue errors;
        std::optional<RemoteRequest> waiting; // read, not yet carried out
        bool awaitingStatus = false;          // its command is queued or on the line
        bool setPoint = false;                // that command changes a set-point
        bool awaitingReadBack = false;        // its set-point has not been read back yet
        // No such reading since its latest command's status read: a reading
        // asked waits for one, and so does its next command.
        bool needVoltage = false, needCurrent = false;
        bool measureAsked = false; // its measurement query waits for a reading taken after it
        std::optional<qint64> partialSince; // when its incomplete line began (being read)
        bool gone = false;                  // closed or dropped: no more replies
        CommandTail tail;                   // what it left, to be carried out still
    };
    void Accept(QTcpServer& server);
    enum class Owner { Us, Other, Unknown };
    Owner OwnerOf(QTcpSocket& socket) const;
    bool PeerClosed(QTcpSocket& socket) const;
    static bool StillConnected(const Client& client);
    void Resume();
    void Serve(Client& client);
    void Read(Client& client);
    void Leave(Client& client);
    void Watch();
    bool Carry(Client& client, const RemoteRequest& request);
    bool Answer(Client& client, const RemoteRequest& request);
    void ReadBackNow();
    void Reply(Client& client, const std::string& text);
    void Fail(Client& client, int code, const char* text);
    void Drop(Client& client, const QString& why);
    void Forget(Client& client);
    void Prune();
    void LogOnce(const QString& key, const QString& text);

    ScriptSupply& supply_;
    QTcpServer v4_, v6_;
    quint16 lastPort_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    Client* sending_ = nullptr; // whose command waits for its status read
    LastReadings last_;
    QTimer watch_; // while there are clients
    QElapsedTimer clock_;
    std::size_t turn_ = 0; // where a round of clients starts: after the latest to send
    bool busy_ = false, again_ = false;
    bool readFull_ = false, resumeSoon_ = false, readBackSoon_ = false;
    int shownClients_ = 0;
    std::set<QString> logged_;
};
