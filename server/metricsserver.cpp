#include "server/metricsserver.h"

#include "server/metricshttp.h"
#include "control/clients.h"

#include <QTimer>

TMetricsServer::TMetricsServer(SupplyInfo& supply)
    : supply_(supply), snapshot_(std::make_shared<const Snapshot>())
{
    Publish();
    // The connection can end without an event (the poll stopped): look again
    // twice a second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Publish(); });
    timer->start(500);
}

TMetricsServer::~TMetricsServer() { Close(); }

std::optional<QString> TMetricsServer::Listen(quint16 port)
{
    Close();
    auto http = std::make_unique<MetricsHttp>([this] { return Text(); });
    if (std::optional<QString> why = http->Listen(port))
        return why;
    port_ = http->Port();
    http_ = std::move(http);
    return std::nullopt;
}

void TMetricsServer::Close()
{
    http_.reset(); // its threads have ended when this returns
    port_ = 0;
}

void TMetricsServer::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    // The poll goes on ticking after the port is lost; what it "reads" then
    // was never asked of the supply, and counts neither way.
    const bool reading =
        event.kind == Kind::Voltage || event.kind == Kind::Current || event.kind == Kind::Status;
    if (reading && !supply_.Connected())
        return;
    FollowReadings(last_, event);
    Publish();
}

void TMetricsServer::Publish()
{
    auto next = std::make_shared<Snapshot>();
    next->last = last_;
    next->panel.connected = supply_.Polling();
    if (next->panel.connected) {
        next->panel.identity = supply_.Identity();
        next->panel.port = supply_.Port();
    }
    std::lock_guard hold(lock_);
    snapshot_ = std::move(next);
}

std::string TMetricsServer::Text() const
{
    std::shared_ptr<const Snapshot> now;
    {
        std::lock_guard hold(lock_);
        now = snapshot_;
    }
    MetricsPanel panel = now->panel;
    panel.now = std::chrono::steady_clock::now();
    return MetricsText(now->last, panel);
}
