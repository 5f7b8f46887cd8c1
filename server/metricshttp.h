// The metrics' HTTP server: GET /metrics on 127.0.0.1 and ::1, on
// libmicrohttpd's own threads, never the window's. It serves what page()
// returns, called on those threads.
//
// Limits, so that no client can hold the panel up or take its descriptors:
// MaxConnections on each address (the rest wait in the kernel's small listen
// queue and hold no descriptor of the panel), RequestBytes of request line
// and headers (414 or 431 beyond, then the connection closes), and
// RequestSeconds for each request, counted from the connection's start or
// the previous reply: a client that sends half a request, trickles it a byte
// at a time or keeps an idle connection open is closed then. Only GET (405
// with "Allow: GET" otherwise); HTTP/1.0 closes after the reply.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class MetricsHttp {
public:
    static constexpr unsigned MaxConnections = 16;
    static constexpr std::size_t RequestBytes = 8192;
    static constexpr int RequestSeconds = 5;

    using Page = std::function<std::string()>;
    explicit MetricsHttp(Page page);
    ~MetricsHttp(); // stops listening, ends every connection and the threads
    MetricsHttp(const MetricsHttp&) = delete;
    MetricsHttp& operator=(const MetricsHttp&) = delete;

    // Listens at port (0: a free one, the same on both addresses). A machine
    // without IPv6 has no ::1, so only 127.0.0.1 must succeed. Returns why not.
    std::optional<QString> Listen(std::uint16_t port);
    std::uint16_t Port() const { return port_; }

    struct State; // shared with libmicrohttpd's threads and callbacks

private:
    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
};
