#pragma once

#include "host/background_tray.h"
#include "host/command_table.h"
#include "host/embedded_files.h"
#include "host/launch_at_login.h"
#include "host/network_policy.h"
#include "ui/models/host_bridge.h"

#include <QQuickView>
#include <QTranslator>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace tw::host {

// The compiled-in configuration of the host.
struct HostConfig {
    QString title = QStringLiteral("Tarnwell");
    QSize size{1200, 780};
    QSize minimumSize{420, 520};
    QUrl serverUrl;
    std::string stunHost;
    // Peer-to-peer candidates on 127.0.0.1 only: tests on machines without a network.
    bool loopbackOnly = false;
    // The desktop answers for file dialogs (see desktop_dialogs.h).
    bool desktopFileDialogs = false;
    // Where this profile keeps its histories.
    QString dataFolder;
    // The profile ("" for the default) and this program, for the entry that
    // starts it at the desktop's session.
    QString profile;
    QString program;
    // Started by the desktop's session: the window waits in the tray.
    bool startHidden = false;
    QUrl rootDocument{QStringLiteral("tarnwell:///Main.qml")};
};

// The desktop program's host bridge, `hostBridge` in the root document:
// `invoke(command, args)` answers {"result": value} or {"error": text}, and the
// screens' C++ side reads the host's commands, the server, the STUN host, the
// data folder, the tray and the launch at login from it.
class DesktopHostBridge : public ui::HostBridge {
    Q_OBJECT

public:
    DesktopHostBridge(std::shared_ptr<CommandTable> bridge, HostConfig config = {},
                      QObject* parent = nullptr);
    Q_INVOKABLE QVariantMap invoke(const QString& command, const QVariantMap& args = {});

    [[nodiscard]] std::shared_ptr<storage::HostCommands> commands() const override {
        return m_bridge;
    }
    [[nodiscard]] std::string serverUrl() const override;
    [[nodiscard]] std::string stunHost() const override { return m_config.stunHost; }
    [[nodiscard]] QString dataFolder() const override { return m_config.dataFolder; }
    [[nodiscard]] bool loopbackOnly() const override { return m_config.loopbackOnly; }
    [[nodiscard]] bool desktopFileDialogs() const override { return m_config.desktopFileDialogs; }
    [[nodiscard]] const std::shared_ptr<CommandTable>& bridge() const { return m_bridge; }

    void setServedDocuments(int count) override;
    void quit() override;
    [[nodiscard]] bool launchAtLoginAvailable() const override;
    [[nodiscard]] QString launchAtLoginUnavailableText() const override;
    [[nodiscard]] bool launchAtLogin() const override;
    void setLaunchAtLogin(bool enabled) override;
    // Told of every change of the count (the tray).
    void onServedDocuments(std::function<void(int)> told) { m_servedTold = std::move(told); }

private:
    std::shared_ptr<CommandTable> m_bridge;
    HostConfig m_config;
    std::unique_ptr<LaunchAtLogin> m_launchAtLogin;
    std::function<void(int)> m_servedTold;
};

// The one window: loads the root document from the embedded files under the
// network policy, with the bridge installed before any document loads.
class HostWindow {
public:
    HostWindow(const HostConfig& config, const EmbeddedFiles& files,
               std::shared_ptr<CommandTable> bridge);
    ~HostWindow();

    // Loads the root document, waiting for it; on failure returns the description.
    std::optional<QString> load();
    [[nodiscard]] QQuickView& view() { return *m_view; }
    // Shown, restored if minimised, raised and given the focus.
    void bringForward();
    // Shown, or kept in the tray when the program was started by the desktop's
    // session and the desktop has a tray.
    void showAtStart();

private:
    HostConfig m_config;
    PolicyNetworkAccessManagerFactory m_factory;
    PolicyUrlInterceptor m_interceptor;
    std::unique_ptr<DesktopHostBridge> m_bridge;
    std::shared_ptr<CommandTable> m_notifications; // whose notifier calls back into this window
    std::unique_ptr<QQuickView> m_view;
    std::unique_ptr<BackgroundTray> m_tray;
};

inline constexpr int kStartupFailureStatus = 101;

// French for what Qt and the system name for the program: the default locale
// (names of file types, numbers) and Qt's own dialogs, for as long as the
// returned translators live (empty when Qt's French texts are missing).
using SystemTexts = std::vector<std::unique_ptr<QTranslator>>;
[[nodiscard]] SystemTexts installFrenchSystemTexts();

// The whole start-up; returns the process's exit status (101 when the window or
// its root document cannot be made).
int runHost(const HostConfig& config, const EmbeddedFiles& files,
            std::shared_ptr<CommandTable> bridge);

} // namespace tw::host
