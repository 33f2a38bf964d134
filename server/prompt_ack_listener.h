#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>

namespace tw::server {

// Like QAbstractHttpServer::listen (the port, or 0 on failure), with every
// connection acknowledging what it receives at once. Clients that write a
// request's head and its body separately (Qt's network stack does) hold the
// body back until the head is acknowledged, and a delayed acknowledgement
// then costs about 40 ms on every POST.
quint16 listenWithPromptAcks(QAbstractHttpServer& server, const QHostAddress& address,
                             quint16 port);

} // namespace tw::server
