#pragma once

#include "server/metrics_endpoint.h"
#include "server/router.h"
#include "server/server_config.h"
#include "server/server_core.h"

#include <QAbstractHttpServer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace tw::server {

// The reference server: the HTTP API under /v1 and the realtime channel at /v1/ws
// on one port, its state in SQLite in the data folder or in a PostgreSQL database
// that several nodes share.
class TarnwellServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    // Opens (or creates) the data folder's database; throws tw::Error on failure.
    explicit TarnwellServer(ServerConfig config, QObject* parent = nullptr);
    ~TarnwellServer() override;

    // Listens on the configured address and port (0: any free port); returns the
    // port, or throws tw::Error.
    quint16 start();
    // Where the figures are served once started, when `metrics-listen` is set.
    [[nodiscard]] std::optional<quint16> metricsPort() const { return m_metricsPort; }
    // The first step of a graceful stop: no new connection is taken, and every
    // channel is closed as "going away" (1001), so that its device connects again
    // at once, to another node behind the proxy. Requests under way are answered.
    void stopAccepting();
    [[nodiscard]] std::size_t channelCount() const;
    [[nodiscard]] ServerCore& core() { return *m_core; }

    struct Demo {
        std::string groupCode;
        std::string adminUsername;
        std::string adminPassword;
    };
    // Made by --seed-demo at start: a fresh group code and demo admin password.
    [[nodiscard]] const std::optional<Demo>& demo() const { return m_demo; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void seedDemo();

    std::unique_ptr<ServerCore> m_core;
    Router m_router;
    QTimer m_purgeTimer;
    std::optional<Demo> m_demo;
    std::unique_ptr<MetricsEndpoint> m_metrics;
    std::optional<quint16> m_metricsPort;
};

} // namespace tw::server
