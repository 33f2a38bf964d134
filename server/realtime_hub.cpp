#include "server/realtime_hub.h"

#include "crypto/error.h"
#include "server/logging.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

namespace tw::server {

namespace {

// A connection that has not said a valid hello by then is closed.
constexpr int kHelloDeadlineMs = 15'000;

} // namespace

RealtimeHub::RealtimeHub(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {}

RealtimeHub::~RealtimeHub() {
    for (auto& connection : m_connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket) {
    QWebSocket* raw = socket.get();

    raw->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    raw->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    connect(raw, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { onText(raw, text); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { onClosed(raw); });
    QTimer::singleShot(kHelloDeadlineMs, raw, [this, raw] {
        if (Connection* connection = find(raw); connection && !connection->caller) {
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated,
                       QStringLiteral("hello attendu"));
        }
    });
    m_connections.push_back(
        std::make_unique<Connection>(Connection{std::move(socket), std::nullopt}));
}

RealtimeHub::Connection* RealtimeHub::find(QWebSocket* socket) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [socket](const auto& c) { return c->socket.get() == socket; });
    return it == m_connections.end() ? nullptr : it->get();
}

void RealtimeHub::onClosed(QWebSocket* socket) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [socket](const auto& c) { return c->socket.get() == socket; });
    if (it == m_connections.end()) {
        return;
    }
    // The socket is inside its own signal: let the event loop delete it afterwards.
    QWebSocket* released = (*it)->socket.release();
    released->disconnect(this);
    released->deleteLater();
    m_connections.erase(it);
}

void RealtimeHub::send(Connection& connection, const Json& message) {
    connection.socket->sendTextMessage(QString::fromStdString(json::dump(message)));
}

void RealtimeHub::onText(QWebSocket* socket, const QString& text) {
    Connection* connection = find(socket);
    if (!connection) {
        return;
    }
    Json message;
    try {
        message = json::parse(text.toStdString());
    } catch (const Error&) {
        return; // not JSON: ignored
    }
    if (!message.is_object()) {
        return;
    }
    const auto type = message.value("type", Json()).is_string() ? message["type"].get<std::string>()
                                                                : std::string();
    if (type == "hello") {
        const Json token = message.value("token", Json());
        std::optional<Caller> caller;
        if (token.is_string()) {
            caller = m_hooks.authenticate(token.get<std::string>());
        }
        if (!caller) {
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseSessionRefused),
                          QStringLiteral("session refusée"));
            return;
        }
        connection->caller = caller;
        if (m_hooks.seen) {
            m_hooks.seen(*caller);
        }
        send(*connection, Json{{"type", "ready"}});
        return;
    }
    if (type == "signal" && connection->caller) {
        const Json to = message.value("toDeviceId", Json());
        const Json group = message.value("groupId", Json());
        if (!to.is_string() || !group.is_string() || !message.contains("payload")) {
            return;
        }
        const std::string toDeviceId = to.get<std::string>();
        const std::string groupId = group.get<std::string>();
        if (!m_hooks.maySignal(*connection->caller, toDeviceId, groupId)) {
            qCDebug(lcServer) << "signal refused across groups";
            return;
        }
        const Json relayed{{"type", "signal"},
                           {"fromDeviceId", connection->caller->deviceId},
                           {"fromUserId", connection->caller->userId},
                           {"groupId", groupId},
                           {"payload", message["payload"]}};
        for (auto& target : m_connections) {
            if (target->caller && target->caller->deviceId == toDeviceId) {
                send(*target, relayed);
            }
        }
    }
    // Unknown types, and anything before a valid hello, are ignored.
}

void RealtimeHub::pushDelivery(const std::string& deviceId, const Json& delivery) {
    const Json message{{"type", "delivery"}, {"delivery", delivery}};
    for (auto& connection : m_connections) {
        if (connection->caller && connection->caller->deviceId == deviceId) {
            send(*connection, message);
        }
    }
}

void RealtimeHub::notifyUsers(const std::vector<std::string>& userIds, const std::string& scope,
                              const std::optional<std::string>& groupId) {
    Json message{{"type", "changed"}, {"scope", scope}};
    json::putOptional(message, "groupId", groupId);
    for (auto& connection : m_connections) {
        if (connection->caller && std::find(userIds.begin(), userIds.end(),
                                            connection->caller->userId) != userIds.end()) {
            send(*connection, message);
        }
    }
}

template <typename Predicate>
void RealtimeHub::closeWhere(Predicate&& predicate) {
    std::vector<QWebSocket*> doomed;
    for (auto& connection : m_connections) {
        if (connection->caller && predicate(*connection->caller)) {
            doomed.push_back(connection->socket.get());
        }
    }
    // close() may emit disconnected at once, which edits m_connections.
    for (QWebSocket* socket : doomed) {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseSessionRefused),
                      QStringLiteral("session terminée"));
    }
}

void RealtimeHub::closeDevice(const std::string& deviceId) {
    closeWhere([&](const Caller& c) { return c.deviceId == deviceId; });
}

void RealtimeHub::closeUser(const std::string& userId) {
    closeWhere([&](const Caller& c) { return c.userId == userId; });
}

void RealtimeHub::closeSession(const std::string& tokenHash) {
    closeWhere([&](const Caller& c) { return c.tokenHash == tokenHash; });
}

} // namespace tw::server
