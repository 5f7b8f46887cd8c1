// The readings for Prometheus: GET /metrics on 127.0.0.1 and ::1, read-only.
// It follows the panel's events (app/addons.h) and never touches the line.
// The poll hands each change to a snapshot; the HTTP server (measure/
// metricshttp.h) serves that snapshot from its own threads, so no client can
// hold up the session's thread, and the poll never waits on one.
#pragma once

#include "control/panelevent.h"
#include "measure/lastreadings.h"
#include "server/metrics.h"

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class MetricsHttp;
class SupplyInfo;

class TMetricsServer : public QObject {
    Q_OBJECT
public:
    explicit TMetricsServer(SupplyInfo& supply);
    ~TMetricsServer() override;

    std::optional<QString> Listen(quint16 port); // 0: a free one. Returns why not.
    void Close();
    bool Listening() const { return port_ != 0; }
    quint16 Port() const { return port_; }
    std::string Text() const; // the exposition as served now, from any thread

    void Take(const PanelEvent& event);

private:
    struct Snapshot {
        LastReadings last;
        MetricsPanel panel;
    };
    void Publish();

    SupplyInfo& supply_;
    LastReadings last_;
    mutable std::mutex lock_; // held only to swap or copy the pointer
    std::shared_ptr<const Snapshot> snapshot_;
    std::unique_ptr<MetricsHttp> http_;
    quint16 port_ = 0;
};
