#pragma once

#include "core/json.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/rate_limiter.h"

#include <QObject>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::server {

inline constexpr quint16 kCloseSessionRefused = 4001;
// The server cannot answer now (its database is away): the device tries again.
// In the range for applications: Qt refuses 1013 as a close code it does not know.
inline constexpr quint16 kCloseTryAgainLater = 4013;
inline constexpr quint64 kMaxFrameBytes = 256 * 1024;

// The realtime channels of signed-in devices: "hello" → "ready", pushed
// deliveries, change notices and the relay of signals between two devices.
// Several nodes may each hold some of the channels: what one node does for a
// device, user or session it does not hold goes to the others as an event
// (`publishTo`), which they apply with `applyFromOtherNode`.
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
        // The queued deliveries of one message to these devices, read again for a
        // post made on another node; (device, delivery) for those still queued.
        std::function<std::vector<std::pair<std::string, Json>>(
            const std::string& messageId, const std::vector<std::string>& deviceIds)>
            queuedDeliveries;
    };

    // Frames a channel may send, and signals a device may, per second; a burst of
    // four seconds' worth. Beyond them a frame is dropped and counted.
    struct Limits {
        double framesPerSecond = 200;
        double signalsPerSecond = 100;
    };

    RealtimeHub(Hooks hooks, Limits limits, Metrics& metrics, QObject* parent = nullptr);
    ~RealtimeHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    // Where events for the other nodes go; unset while this node is alone.
    void publishTo(std::function<void(const Json& event)> publish) {
        m_publish = std::move(publish);
    }

    // Each (device, delivery) of one message, pushed to the channels of those devices.
    void pushDeliveries(const std::string& messageId,
                        const std::vector<std::pair<std::string, Json>>& deliveries);
    void notifyUsers(const std::vector<std::string>& userIds, const std::string& scope,
                     const std::optional<std::string>& groupId = std::nullopt);
    // Ends the channels with 4001: a revoked device, a suspended user, a signed-out session.
    void closeDevice(const std::string& deviceId);
    void closeUser(const std::string& userId);
    void closeSession(const std::string& tokenHash);
    // Every channel of this node, as "going away": their devices connect again and
    // read their inbox (this node may have missed events for them).
    void closeAllForReconnection();
    [[nodiscard]] std::size_t channelCount() const { return m_connections.size(); }
    // Distinct devices with a signed-in channel here.
    [[nodiscard]] std::size_t devicesOnline() const;

    // An event another node published; a malformed one is ignored.
    void applyFromOtherNode(const Json& event);
    // Events are cut so that each stays under this size (PostgreSQL's NOTIFY
    // takes at most 8,000 bytes).
    static constexpr std::size_t kMaxEventBytes = 7'000;

private:
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        std::optional<Caller> caller;
        TokenBucket frames;
    };

    void onText(QWebSocket* socket, const QString& text);
    void onHello(Connection& connection, const Json& message);
    void onSignal(Connection& connection, const Json& message);
    void onClosed(QWebSocket* socket);
    void send(Connection& connection, const Json& message);
    [[nodiscard]] bool holds(const std::string& deviceId) const;
    bool relaySignal(const std::string& toDeviceId, const Json& relayed);
    void notifyHere(const std::vector<std::string>& userIds, const Json& message);
    // Publishes `event` with the list under `key` cut into events of bounded size.
    void publishInParts(Json event, const std::string& key, const std::vector<std::string>& items);
    template <typename Predicate>
    void closeWhere(Predicate&& predicate);
    Connection* find(QWebSocket* socket);

    Hooks m_hooks;
    Limits m_limits;
    Metrics& m_metrics;
    RateLimiter m_signals;
    std::function<void(const Json& event)> m_publish;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace tw::server
