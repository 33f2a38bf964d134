#pragma once

#include "crypto/json.h"
#include "server/http.h"

#include <QObject>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::server {

inline constexpr quint16 kCloseSessionRefused = 4001;
inline constexpr quint64 kMaxFrameBytes = 256 * 1024;

// The realtime channels of signed-in devices: "hello" → "ready", pushed
// deliveries, change notices and the relay of signals between two devices.
class RealtimeHub : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // The session of a bearer token, or nothing when it is not valid.
        std::function<std::optional<Caller>(const std::string& token)> authenticate;
        // Whether `from` may signal `toDeviceId` about `groupId`; gives the
        // receiving device's user when so.
        std::function<bool(const Caller& from, const std::string& toDeviceId,
                           const std::string& groupId)>
            maySignal;
        // Called when a device says hello, to record when it was last seen.
        std::function<void(const Caller&)> seen;
    };

    explicit RealtimeHub(Hooks hooks, QObject* parent = nullptr);
    ~RealtimeHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);

    void pushDelivery(const std::string& deviceId, const Json& delivery);
    void notifyUsers(const std::vector<std::string>& userIds, const std::string& scope,
                     const std::optional<std::string>& groupId = std::nullopt);
    // Ends the channels with 4001: a revoked device, a suspended user, a signed-out session.
    void closeDevice(const std::string& deviceId);
    void closeUser(const std::string& userId);
    void closeSession(const std::string& tokenHash);

private:
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        std::optional<Caller> caller;
    };

    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    void send(Connection& connection, const Json& message);
    template <typename Predicate>
    void closeWhere(Predicate&& predicate);
    Connection* find(QWebSocket* socket);

    Hooks m_hooks;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace tw::server
