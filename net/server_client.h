#pragma once

#include "crypto/records.h"
#include "net/api_error.h"
#include "net/client_event.h"
#include "net/records.h"
#include "storage/history_store.h"
#include "storage/vault.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::net {

// Delays of the realtime channel's reconnection; tests scale them down.
struct ReconnectPolicy {
    int firstDelayMs = 1000;
    int maxDelayMs = 30000;
};

struct SendOptions {
    std::string kind = "message";
    std::optional<std::string> toUserId;
};

// "Tarnwell " and a word for the operating system.
[[nodiscard]] std::string deviceLabel();

// The client's one way to the server: requests and session, the realtime channel
// with inbox sync, receiving with device-key pinning, and sending. Lives as long
// as the program; users sign in and out on the same object.
class ServerClient : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(const ClientEvent&)>;

    ServerClient(std::string baseUrl, std::shared_ptr<storage::HistoryStore> store,
                 std::shared_ptr<storage::Vault> vault, std::string deviceName,
                 ReconnectPolicy reconnect = {}, QObject* parent = nullptr);
    ~ServerClient() override;

    // Listeners, called in order of registration; `on` returns the remover.
    std::function<void()> on(Listener listener);
    void emitEvent(const ClientEvent& event);

    // Requests and session.
    QCoro::Task<Json> api(std::string method, std::string path, std::optional<Json> body = {});
    QCoro::Task<bool> restore();
    QCoro::Task<crypto::DeviceKeys> deviceKeys();
    QCoro::Task<void> registerAccount(std::string username, std::string displayName,
                                      std::string password);
    QCoro::Task<void> login(std::string username, std::string password);
    QCoro::Task<void> saveSession(Session session, crypto::DeviceKeys keys);
    QCoro::Task<void> logout();
    QCoro::Task<void> forget();
    QCoro::Task<Home> home();
    QCoro::Task<std::vector<Member>> groupMembers(std::string groupId, bool refresh = false);
    [[nodiscard]] static std::string randomKey();
    [[nodiscard]] static QByteArray keyBytes(std::string_view base64);

    // Realtime channel and inbox.
    void connectChannel();
    void disconnectChannel();
    void sendSignal(const std::string& toDeviceId, const std::string& groupId, const Json& payload);
    QCoro::Task<void> sync();

    // Receiving.
    QCoro::Task<std::optional<std::string>> senderSignPk(std::string groupId, std::string deviceId);
    QCoro::Task<void> receive(std::vector<crypto::Delivery> deliveries);

    // Sending and the local history.
    QCoro::Task<storage::LocalMessage> send(std::string groupId, crypto::PlainPayload plain,
                                            SendOptions options = {});
    QCoro::Task<std::vector<storage::LocalMessage>> messages(std::string groupId);
    QCoro::Task<void> wipe(std::optional<std::string> groupId);
    QCoro::Task<std::size_t> importHistory(std::string groupId,
                                           std::vector<storage::LocalMessage> records);

    [[nodiscard]] const std::optional<Session>& session() const { return m_session; }
    [[nodiscard]] const std::string& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] std::string channelUrl() const;
    [[nodiscard]] bool hasChannel() const { return m_channel != nullptr; }
    [[nodiscard]] bool isSyncing() const { return m_syncing; }
    // The delay of the scheduled reconnection, or -1 when none is scheduled.
    [[nodiscard]] int scheduledReconnectMs() const {
        return m_reconnectTimer.isActive() ? m_reconnectTimer.interval() : -1;
    }
    [[nodiscard]] std::optional<std::string> knownName(const std::string& userId) const;

private:
    void onChannelOpened(QWebSocket* channel);
    void onChannelFrame(const QString& text);
    void onChannelClosed(QWebSocket* channel);
    void dropChannel();
    QCoro::Task<void> endSessionFromServer();
    QCoro::Task<void> receivePushed(crypto::Delivery delivery);

    std::string m_baseUrl;
    std::shared_ptr<storage::HistoryStore> m_store;
    std::shared_ptr<storage::Vault> m_vault;
    std::string m_deviceName;
    ReconnectPolicy m_reconnect;

    std::optional<Session> m_session;
    std::optional<crypto::DeviceKeys> m_keys;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 0;
    std::map<std::string, std::vector<Member>> m_members;
    std::map<std::string, std::string> m_names;

    QNetworkAccessManager m_network;
    std::unique_ptr<QWebSocket> m_channel;
    QTimer m_reconnectTimer;
    int m_backoffMs;
    bool m_closedByUser = false;
    bool m_syncing = false;
};

} // namespace tw::net
