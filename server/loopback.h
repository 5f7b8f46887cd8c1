// The servers' listening: on this machine's loopback addresses only, never on
// an address another machine reaches.
#pragma once

#include <QString>
#include <QTcpServer>
#include <optional>

// Listens on 127.0.0.1 and ::1 at port (0: a free one, the same on both). A
// machine without IPv6 has no ::1, so only 127.0.0.1 must succeed. Returns why not.
std::optional<QString> ListenLoopback(QTcpServer& v4, QTcpServer& v6, quint16 port);
