/*
 * Answers GET /metrics on the loopback sockets with text built anew for each request. Take feeds
 * last_ whether or not the server listens, so a later Listen already has readings to serve.
 */
#include "measure/metricsserver.h"

#include "link/loopback.h"
#include "measure/metrics.h"
#include "ui/Korad.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

TMetricsServer::TMetricsServer(TForm1& form) : form_(form) {}

// Defined here, where QHttpServer is a complete type, as the unique_ptr needs to delete it.
TMetricsServer::~TMetricsServer() = default;

std::optional<QString> TMetricsServer::Listen(quint16 port)
{
    Close();
    auto http = std::make_unique<QHttpServer>();
    // Both sockets are children of http, so the early return below frees them and leaves the
    // server closed.
    auto* v4 = new QTcpServer(http.get());
    auto* v6 = new QTcpServer(http.get());
    for (QTcpServer* server : {v4, v6})
        server->setMaxPendingConnections(MaxPending);
    if (std::optional<QString> why = ListenLoopback(*v4, *v6, port))
        return why;
    http->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
                [this](const QHttpServerRequest&) {
                    return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; "
                                                                 "charset=utf-8"),
                                               QByteArray::fromStdString(Text()));
                });
    http->bind(v4);
    // Without IPv6 the server still runs, on v4 alone.
    if (v6->isListening())
        http->bind(v6);
    port_ = v4->serverPort();
    http_ = std::move(http);
    return std::nullopt;
}

void TMetricsServer::Close()
{
    http_.reset();
    port_ = 0;
}

std::string TMetricsServer::Text() const
{
    MetricsPanel panel;
    panel.connected = form_.Polling();
    if (panel.connected) {
        panel.identity = form_.IdentityRead();
        panel.port = form_.ComPort1.Port();
    }
    return MetricsText(last_, panel);
}
