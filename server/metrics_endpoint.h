#pragma once

#include "server/server_core.h"

#include <QAbstractHttpServer>
#include <QTimer>

namespace tw::server {

// GET /metrics on its own address (`metrics-listen`), apart from the public port
// so that the figures never reach the internet through the proxy. A scrape reads
// counters and in-memory gauges only; the queue's size is counted every 30 s.
class MetricsEndpoint final : public QAbstractHttpServer {
    Q_OBJECT

public:
    explicit MetricsEndpoint(ServerCore& core, QObject* parent = nullptr);

    // Listens on the address; gives the port, or throws tw::Error.
    quint16 start(const ListenAddress& where);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void countQueue();

    ServerCore& m_core;
    std::int64_t m_queued = 0;
    QTimer m_queueCount;
};

} // namespace tw::server
