/*
 * Binds two Qt TCP servers to one port on the IPv4 and IPv6 loopback addresses, IPv4 first.
 */
#include "server/loopback.h"

std::optional<QString> ListenLoopback(QTcpServer& v4, QTcpServer& v6, quint16 port)
{
    v4.close();
    v6.close();
    if (!v4.listen(QHostAddress::LocalHost, port))
        return QStringLiteral("port %1 on 127.0.0.1: %2").arg(port).arg(v4.errorString());
    // serverPort() gives the port actually bound, so v6 follows it even when port is 0.
    if (!v6.listen(QHostAddress::LocalHostIPv6, v4.serverPort()) &&
        v6.serverError() != QAbstractSocket::UnsupportedSocketOperationError &&
        v6.serverError() != QAbstractSocket::SocketAddressNotAvailableError) {
        const QString why = QStringLiteral("port %1 on ::1: %2").arg(port).arg(v6.errorString());
        v4.close();
        return why;
    }
    return std::nullopt;
}
