// The readings for Prometheus: GET /metrics on 127.0.0.1 and ::1, read-only,
// served by Qt's HTTP server. It follows the panel's events (app/addons.h)
// and never touches the line.
#pragma once

#include "app/addons.h"
#include "measure/lastreadings.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QHttpServer;
class QTcpServer;
class TForm1;

class TMetricsServer : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxPending = 4; // connections not yet taken up

    explicit TMetricsServer(TForm1& form);
    ~TMetricsServer() override;

    std::optional<QString> Listen(quint16 port); // 0: a free one. Returns why not.
    void Close();
    bool Listening() const { return port_ != 0; }
    quint16 Port() const { return port_; }
    std::string Text() const; // the exposition as served now

    void Take(const PanelEvent& event) { FollowReadings(last_, event); }

private:
    TForm1& form_;
    std::unique_ptr<QHttpServer> http_;
    quint16 port_ = 0;
    LastReadings last_;
};
