/*
 * Serves the metrics text over HTTP from a listener of its own. start opens the port, counts the
 * queued deliveries once and starts the timer that repeats the count. A scrape combines the last
 * count with the hub's gauges and the node's counters, so scraping more often does not count the
 * queue more often.
 */
#include "server/metrics_endpoint.h"

#include "core/error.h"
#include "server/logging.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTcpServer>

namespace tw::server {

namespace {

constexpr int kQueueCountMs = 30'000;

} // namespace

MetricsEndpoint::MetricsEndpoint(ServerCore& core, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_core(core) {
    m_queueCount.setInterval(kQueueCountMs);
    connect(&m_queueCount, &QTimer::timeout, this, &MetricsEndpoint::countQueue);
}

quint16 MetricsEndpoint::start(const ListenAddress& where) {
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(where.address, where.port)) {
        throw Error("Impossible d'écouter pour les mesures sur " +
                    where.address.toString().toStdString() + ":" + std::to_string(where.port));
    }
    // Read back from the listener, since a configured port of 0 lets the system choose one.
    const quint16 port = listener->serverPort();
    // The unique_ptr frees the listener if listening fails. From here on this object is its parent
    // and deletes it, so the pointer can be released.
    listener->setParent(this);
    bind(listener.release());
    // Without this first count the gauge would read 0 until the timer fires 30 s later.
    countQueue();
    m_queueCount.start();
    return port;
}

void MetricsEndpoint::countQueue() {
    try {
        // When the count throws, m_queued keeps its last value and scrapes go on showing it. The
        // exception must not leave this slot for Qt's event loop.
        m_queued = m_core.deliveries().count();
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "queued deliveries not counted this time:" << e.what();
    }
}

bool MetricsEndpoint::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    // The path is tested before the method: a POST elsewhere gets 404, and a POST to /metrics gets
    // 405. Returning true tells Qt that the request has been answered.
    if (request.url().path() != QLatin1String("/metrics")) {
        responder.write(QByteArray("not found\n"), {{"Content-Type", "text/plain"}},
                        QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QByteArray("method not allowed\n"), {{"Content-Type", "text/plain"}},
                        QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    const MetricGauges gauges{m_core.hub().channelCount(), m_core.hub().devicesOnline(), m_queued};
    responder.write(QByteArray::fromStdString(m_core.metrics().render(gauges)),
                    {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"},
                     {"Cache-Control", "no-store"}},
                    QHttpServerResponder::StatusCode::Ok);
    return true;
}

void MetricsEndpoint::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(QByteArray("not found\n"), {{"Content-Type", "text/plain"}},
                    QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tw::server
