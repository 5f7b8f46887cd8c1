// The control socket: scripts command the supply through the panel, in the
// supply's own language (link/remote.h), while the window shows it all. It
// rides on the panel's hook (app/addons.h): a client's command goes into the
// panel's queue only when the queue is empty, so nothing displaces it, and the
// client's socket is not read while its command waits (back-pressure). Queries
// are answered from what the poll last heard, never by an exchange of their own.
// Everything is non-blocking: no client can hold up the poll.
#pragma once

#include "app/addons.h"
#include "link/remote.h"
#include "measure/lastreadings.h"

#include <QObject>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTcpSocket;
class TForm1;

class TRemoteServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MaxClients = 5;
    static constexpr qint64 ReadChunk = 4096;  // bytes taken from a socket at a time
    static constexpr qint64 MaxUnread = 4096;  // replies a client has not read: dropped beyond
    static constexpr qint64 SendBuffer = 8192; // the system's buffer for the replies
    static constexpr const char* Mark = "REMOTE";

    explicit TRemoteServer(TForm1& form);
    ~TRemoteServer() override;

    // Listens on 127.0.0.1 and ::1 at port (0: a free one). Returns why not.
    std::optional<QString> Listen(quint16 port);
    void Close(); // every client goes; a command already in the queue still goes out
    bool Listening() const { return v4_.isListening(); }
    quint16 Port() const { return v4_.serverPort(); }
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
        bool gone = false;                    // the client closed: what it sent still counts
        bool dropped = false;                 // closed by the panel: nothing more of it
    };
    void Accept(QTcpServer& server);
    bool OwnedByUs(QTcpSocket& socket) const;
    void Resume();
    void Serve(Client& client);
    bool Carry(Client& client, const RemoteRequest& request);
    bool Answer(Client& client, const RemoteRequest& request);
    void Reply(Client& client, const std::string& text);
    void Fail(Client& client, int code, const char* text);
    void Drop(Client& client, const QString& why);
    void Prune();
    void LogOnce(const QString& key, const QString& text);

    TForm1& form_;
    QTcpServer v4_, v6_;
    std::vector<std::unique_ptr<Client>> clients_;
    Client* sending_ = nullptr; // whose command waits for its status read
    LastReadings last_;
    std::size_t turn_ = 0; // where the next round of clients starts
    bool busy_ = false, again_ = false;
    bool readFull_ = false, resumeSoon_ = false;
    int shownClients_ = 0;
    std::set<QString> logged_;
};
