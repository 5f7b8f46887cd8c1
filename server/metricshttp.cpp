#include "server/metricshttp.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

struct MetricsHttp::State {
    Page page;
    std::vector<MHD_Daemon*> daemons;
    // Every open connection's socket and when its current request began. The
    // reaper closes a late one with shutdown(): libmicrohttpd then sees the
    // end and closes it itself. It tells of a close (removing the entry, under
    // the lock) before it closes the socket, so a number never names another's.
    std::mutex lock;
    struct Open {
        Clock::time_point since;
        bool ended = false;
    };
    std::map<int, Open> open;
    std::condition_variable wake;
    bool stopping = false;
    std::thread reaper;
    std::uint16_t port = 0;

    // Whether fd is still one of this server's connections: a socket on its
    // port (a last check before shutdown(), should a number have been reused).
    bool Ours(int fd) const
    {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return false;
        const std::uint16_t local =
            address.ss_family == AF_INET
                ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                : ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return local == port;
    }

    void Reap()
    {
        std::unique_lock hold(lock);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            for (auto& [fd, connection] : open)
                if (!connection.ended &&
                    now - connection.since >= std::chrono::seconds(RequestSeconds)) {
                    if (Ours(fd))
                        ::shutdown(fd, SHUT_RDWR);
                    connection.ended = true;
                }
            wake.wait_for(hold, std::chrono::milliseconds(250));
        }
    }
};

namespace {
using State = MetricsHttp::State;

// The connection's socket, or -1 when the library does not tell it.
int SocketOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

void OnConnection(void* cls, MHD_Connection* connection, void**,
                  MHD_ConnectionNotificationCode code)
{
    auto* state = static_cast<State*>(cls);
    const int fd = SocketOf(connection);
    if (fd < 0)
        return;
    std::lock_guard hold(state->lock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        state->open[fd] = {Clock::now()};
    else
        state->open.erase(fd);
}

// A reply sent: the connection's next request has its own time.
void OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    auto* state = static_cast<State*>(cls);
    const int fd = SocketOf(connection);
    if (fd < 0)
        return;
    std::lock_guard hold(state->lock);
    if (auto at = state->open.find(fd); at != state->open.end())
        at->second.since = Clock::now();
}

MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type, bool close)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET");
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char*, size_t* uploadSize, void** request)
{
    const char* const text = "text/plain; charset=utf-8";
    // Another method is refused at once, and its body never read.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
        return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET\n", text, true);
    // A GET is answered once it has come whole (a body, if any, is dropped):
    // a reply queued before that would cost the connection its keep-alive.
    static char whole;
    if (!*request) {
        *request = &whole;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    // HTTP/1.0 closes after the reply, whatever the client asks for.
    const bool close = std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0;
    if (std::strcmp(url, "/metrics") != 0)
        return Reply(connection, MHD_HTTP_NOT_FOUND, "Not found: the readings are at /metrics\n",
                     text, close);
    return Reply(connection, MHD_HTTP_OK, static_cast<State*>(cls)->page(),
                 "text/plain; version=0.0.4; charset=utf-8", close);
}

// A listening socket on one loopback address; -1 and errno when not.
int ListenOn(int family, std::uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    }
    // A short listen queue: connections beyond the cap wait there or are
    // refused, and none of them holds a descriptor of the panel.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, int(MetricsHttp::MaxConnections)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}
} // namespace

MetricsHttp::MetricsHttp(Page page) : state_(std::make_unique<State>())
{
    state_->page = std::move(page);
}

MetricsHttp::~MetricsHttp()
{
    for (MHD_Daemon* daemon : state_->daemons)
        MHD_stop_daemon(daemon); // closes its connections and its socket, joins its thread
    if (state_->reaper.joinable()) {
        {
            std::lock_guard hold(state_->lock);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        state_->reaper.join();
    }
}

std::optional<QString> MetricsHttp::Listen(std::uint16_t port)
{
    if (!state_->daemons.empty())
        return QStringLiteral("already listening");
    int sockets[2] = {ListenOn(AF_INET, port), -1};
    if (sockets[0] < 0)
        return QStringLiteral("port %1 on 127.0.0.1: %2").arg(port).arg(std::strerror(errno));
    const std::uint16_t chosen = LocalPort(sockets[0]);
    sockets[1] = ListenOn(AF_INET6, chosen);
    if (sockets[1] < 0 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) {
        const QString why =
            QStringLiteral("port %1 on ::1: %2").arg(port).arg(std::strerror(errno));
        ::close(sockets[0]);
        return why;
    }
    for (int& fd : sockets) {
        if (fd < 0)
            continue;
        MHD_Daemon* daemon = MHD_start_daemon(
            MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &OnRequest,
            state_.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, RequestBytes, MHD_OPTION_CONNECTION_TIMEOUT,
            unsigned(RequestSeconds), MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, state_.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, state_.get(),
            MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
        if (!daemon) {
            for (const int other : sockets) // those not handed to a daemon yet
                if (other >= 0)
                    ::close(other);
            for (MHD_Daemon* started : state_->daemons)
                MHD_stop_daemon(started);
            state_->daemons.clear();
            return QStringLiteral("port %1: the HTTP server did not start").arg(port);
        }
        state_->daemons.push_back(daemon);
        fd = -1; // the daemon closes it when it stops
    }
    state_->port = chosen;
    state_->reaper = std::thread([state = state_.get()] { state->Reap(); });
    port_ = chosen;
    return std::nullopt;
}
