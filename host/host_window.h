#pragma once

#include "host/command_bridge.h"
#include "host/embedded_files.h"
#include "host/network_policy.h"

#include <QQuickView>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace tw::host {

// The compiled-in configuration of the host.
struct HostConfig {
    QString title = QStringLiteral("Tarnwell");
    QSize size{1200, 780};
    QSize minimumSize{420, 520};
    QUrl serverUrl;
    QUrl rootDocument{QStringLiteral("tarnwell:///Main.qml")};
};

// The page's way to the host: `hostBridge.invoke(command, args)` answers
// {"result": value} or {"error": text}.
class HostBridgeObject : public QObject {
    Q_OBJECT

public:
    explicit HostBridgeObject(std::shared_ptr<CommandBridge> bridge, QObject* parent = nullptr);
    Q_INVOKABLE QVariantMap invoke(const QString& command, const QVariantMap& args = {});

private:
    std::shared_ptr<CommandBridge> m_bridge;
};

// The one window: loads the root document from the embedded files under the
// network policy, with the bridge installed before any document loads.
class HostWindow {
public:
    HostWindow(const HostConfig& config, const EmbeddedFiles& files,
               std::shared_ptr<CommandBridge> bridge);
    ~HostWindow();

    // Loads the root document, waiting for it; on failure returns the description.
    std::optional<QString> load();
    [[nodiscard]] QQuickView& view() { return *m_view; }

private:
    HostConfig m_config;
    PolicyNetworkAccessManagerFactory m_factory;
    PolicyUrlInterceptor m_interceptor;
    std::unique_ptr<HostBridgeObject> m_bridge;
    std::unique_ptr<QQuickView> m_view;
};

inline constexpr int kStartupFailureStatus = 101;

// The whole start-up; returns the process's exit status (101 when the window or
// its root document cannot be made).
int runHost(const HostConfig& config, const EmbeddedFiles& files,
            std::shared_ptr<CommandBridge> bridge);

} // namespace tw::host
