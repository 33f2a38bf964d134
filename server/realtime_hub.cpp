/*
 * Keeps the open WebSocket channels of this node and moves JSON frames between them, the hooks and
 * the other nodes. A channel starts anonymous, and a valid hello gives it a caller; pushes,
 * notices and signals look channels up by that caller. What has to go further leaves through
 * m_publish and comes in on another node through applyFromOtherNode, which only acts on local
 * channels and never publishes, so an event cannot circle between nodes. m_connections is shared
 * by all of this without a lock, so calls must come from one thread.
 */
#include "server/realtime_hub.h"

#include "core/error.h"
#include "protocol/realtime.h"
#include "server/logging.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <set>
#include <string_view>

namespace tw::server {

namespace frames = protocol::frames;

namespace {

// The one field in which the deliveries of one message differ.
constexpr auto kWrappedKey = "wrappedKey";

// A connection that has not said a valid hello by then is closed.
constexpr int kHelloDeadlineMs = 15'000;
// Bucket size in seconds of the steady rate: at 200 frames a second a channel may send 800 at
// once, then goes on at 200 a second.
constexpr double kBurstSeconds = 4;

} // namespace

// m_signals is a single limiter keyed by device id, so several channels of one device share one
// signal allowance, while the frame bucket belongs to each connection.
RealtimeHub::RealtimeHub(Hooks hooks, Limits limits, Metrics& metrics, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_limits(limits)
    , m_metrics(metrics)
    , m_signals(limits.signalsPerSecond, limits.signalsPerSecond * kBurstSeconds) {}

RealtimeHub::~RealtimeHub() {
    for (auto& connection : m_connections) {
        // Disconnected first, because abort() can emit disconnected, and onClosed would then erase
        // from m_connections while this loop walks it.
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
    // The socket is the timer's context, so the callback is dropped if the socket is destroyed
    // first. The lookup covers the time between onClosed and the deferred deletion, when the
    // socket exists but has no entry any more.
    QTimer::singleShot(kHelloDeadlineMs, raw, [this, raw] {
        if (Connection* connection = find(raw); connection && !connection->caller) {
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated,
                       QStringLiteral("hello attendu"));
        }
    });
    m_connections.push_back(std::make_unique<Connection>(
        Connection{std::move(socket), std::nullopt,
                   TokenBucket(m_limits.framesPerSecond, m_limits.framesPerSecond * kBurstSeconds,
                               LimitClock::now())}));
}

RealtimeHub::Connection* RealtimeHub::find(QWebSocket* socket) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [socket](const auto& c) { return c->socket.get() == socket; });
    return it == m_connections.end() ? nullptr : it->get();
}

// Takes the entry out of the list while the socket lives on until the event loop runs. Other code
// relies on that delay: closeWhere and closeAllForReconnection hold raw socket pointers across
// close() calls that may end up here. A socket already removed is ignored.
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
    // Charged before parsing, so malformed and unknown frames use up the allowance too. Any result
    // above 0 is a wait in seconds, and the frame is dropped while the channel stays open.
    if (connection->frames.take(1, LimitClock::now()) > 0) {
        m_metrics.countThrottled(Metrics::Throttled::Frames);
        return;
    }
    const Json message = json::parseOrDiscard(text.toStdString());
    if (!message.is_object()) {
        return; // not a JSON object: ignored
    }
    // A missing or non-string type becomes an empty string, which matches no branch below, instead
    // of throwing.
    const std::string type = message.value(frames::kType, Json()).is_string()
                                 ? message[frames::kType].get<std::string>()
                                 : std::string();
    // The hooks reach the database, which may be away: the frame is dropped then,
    // and a hello is refused in a way that makes the device try again.
    try {
        if (type == frames::kHello) {
            onHello(*connection, message);
        } else if (type == frames::kSignal && connection->caller) {
            onSignal(*connection, message);
        }
        // Unknown types, and anything before a valid hello, are ignored.
    } catch (const std::exception& e) {
        qCWarning(lcServer, "realtime %s frame dropped: %s", type.c_str(), e.what());
        // Looked up again because the handler may have closed the socket, and onClosed then has
        // destroyed the entry that `connection` points to. Only a failed hello closes the channel;
        // a failed signal costs just that frame.
        if (type == frames::kHello && find(socket)) {
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseTryAgainLater),
                          QStringLiteral("réessayer plus tard"));
        }
    }
}

// Turns an anonymous channel into a signed-in one. A token that is missing or not a string is
// refused like an invalid one, without calling the hook. A later hello on the same channel goes
// through the same steps and replaces the caller.
void RealtimeHub::onHello(Connection& connection, const Json& message) {
    const Json token = message.value(frames::kToken, Json());
    std::optional<Caller> caller;
    if (token.is_string()) {
        caller = m_hooks.authenticate(token.get<std::string>());
    }
    if (!caller) {
        // close() may emit disconnected at once, and onClosed then destroys this Connection, so
        // nothing may touch the reference afterwards.
        connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseSessionRefused),
                                 QStringLiteral("session refusée"));
        return;
    }
    if (m_hooks.seen) {
        m_hooks.seen(*caller);
    }
    // Set only after both hooks have returned: if one throws, the channel stays anonymous and
    // onText closes it with the code for trying again. From here on, pushes and notices find this
    // channel.
    connection.caller = caller;
    send(connection, frames::ready());
}

// Checks run from cheap to costly: the shape of the frame, then the sender's allowance, then the
// hook. A malformed signal costs no signal token, but one that the hook refuses does.
void RealtimeHub::onSignal(Connection& connection, const Json& message) {
    const Json to = message.value(frames::kToDeviceId, Json());
    const Json group = message.value(frames::kGroupId, Json());
    if (!to.is_string() || !group.is_string() || !message.contains(frames::kPayload)) {
        return;
    }
    const std::string toDeviceId = to.get<std::string>();
    const std::string groupId = group.get<std::string>();
    if (m_signals.admit(connection.caller->deviceId, 1, LimitClock::now()) > 0) {
        m_metrics.countThrottled(Metrics::Throttled::Signals);
        return;
    }
    if (!m_hooks.maySignal(*connection.caller, toDeviceId, groupId)) {
        qCDebug(lcServer) << "signal refused across groups";
        return;
    }
    // The sender's ids come from the authenticated caller, not from the frame, so a device cannot
    // sign a signal with another's id.
    const Json relayed = frames::signalFrom(connection.caller->deviceId, connection.caller->userId,
                                            groupId, message[frames::kPayload]);
    // The other nodes hear of the signal only when no channel here belongs to the target device.
    if (!relaySignal(toDeviceId, relayed) && m_publish) {
        // As text: wrapped in the event, a payload as deep as a frame may be would
        // nest deeper than the other node reads.
        m_publish(Json{{"event", "signal"}, {"to", toDeviceId}, {"frame", json::dump(relayed)}});
    }
}

// Ends the signed-in channels whose caller satisfies the predicate; channels still waiting for a
// hello are passed over. Sockets are collected first and closed in a second loop.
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

std::size_t RealtimeHub::devicesOnline() const {
    // The views point into the callers held by m_connections, which does not change during the
    // count. A device with two channels is counted once.
    std::set<std::string_view> devices;
    for (const auto& connection : m_connections) {
        if (connection->caller) {
            devices.insert(connection->caller->deviceId);
        }
    }
    return devices.size();
}

bool RealtimeHub::holds(const std::string& deviceId) const {
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& connection) {
        return connection->caller && connection->caller->deviceId == deviceId;
    });
}

// Sends to every local channel of the device, as it may have several, and tells whether there was
// at least one. onSignal uses the answer to decide on publishing.
bool RealtimeHub::relaySignal(const std::string& toDeviceId, const Json& relayed) {
    bool sent = false;
    for (auto& target : m_connections) {
        if (target->caller && target->caller->deviceId == toDeviceId) {
            send(*target, relayed);
            sent = true;
        }
    }
    return sent;
}

void RealtimeHub::pushDeliveries(const std::string& messageId,
                                 const std::vector<std::pair<std::string, Json>>& deliveries) {
    // Devices without a channel on this node. They may be on another node or offline; this node
    // cannot tell which.
    std::vector<std::string> elsewhere;
    for (const auto& [deviceId, delivery] : deliveries) {
        const Json message = frames::delivery(delivery);
        bool pushed = false;
        for (auto& connection : m_connections) {
            if (connection->caller && connection->caller->deviceId == deviceId) {
                send(*connection, message);
                pushed = true;
            }
        }
        if (!pushed) {
            elsewhere.push_back(deviceId);
        }
    }
    // An empty list of deliveries also stops here, which keeps the front() below valid.
    if (!m_publish || elsewhere.empty()) {
        return;
    }
    // A short message goes whole: what the devices share once, and each one's key.
    // A long one is read again from the queue by the node that holds the device.
    Json envelope = deliveries.front().second;
    // Any delivery can serve as the envelope once its key is removed. For devices A, B and C with
    // only A connected here, the envelope is A's delivery without its key, and `keys` holds those
    // of B and C.
    envelope.erase(kWrappedKey);
    Json keys = Json::object();
    for (const auto& [deviceId, delivery] : deliveries) {
        if (std::find(elsewhere.begin(), elsewhere.end(), deviceId) != elsewhere.end()) {
            keys[deviceId] = delivery.value(kWrappedKey, Json());
        }
    }
    Json whole{{"event", "delivery"}, {"envelope", std::move(envelope)}, {"keys", std::move(keys)}};
    if (json::dump(whole).size() <= kMaxEventBytes) {
        m_publish(whole);
    } else {
        // Only ids travel in this form, so the receiving node needs its queuedDeliveries hook to
        // push anything.
        publishInParts(Json{{"event", "delivery"}, {"messageId", messageId}}, "devices", elsewhere);
    }
}

// Local half of a change notice, shared by notifyUsers and applyFromOtherNode. It does not
// publish, so a notice received from another node is not sent out again.
void RealtimeHub::notifyHere(const std::vector<std::string>& userIds, const Json& message) {
    for (auto& connection : m_connections) {
        if (connection->caller && std::find(userIds.begin(), userIds.end(),
                                            connection->caller->userId) != userIds.end()) {
            send(*connection, message);
        }
    }
}

void RealtimeHub::notifyUsers(const std::vector<std::string>& userIds, const std::string& scope,
                              const std::optional<std::string>& groupId) {
    const Json message = frames::changed(scope, groupId);
    notifyHere(userIds, message);
    // Published even when local channels were reached, since the same user may have other devices
    // connected to other nodes.
    if (m_publish && !userIds.empty()) {
        publishInParts(Json{{"event", "changed"}, {"message", message}}, "users", userIds);
    }
}

void RealtimeHub::publishInParts(Json event, const std::string& key,
                                 const std::vector<std::string>& items) {
    // The 8 covers the punctuation around the added list (comma, quotes, colon, brackets), and the
    // 3 per item below its two quotes and comma. With a base of 52 and ids of 36 bytes, each id
    // adds 39, so 178 fit (6,994 bytes) and the next one starts a new event.
    const std::size_t base = json::dump(event).size() + key.size() + 8;
    std::vector<std::string> part;
    std::size_t size = base;
    const auto flush = [&] {
        // Overwrites the list of the previous part, so each event repeats the common fields with
        // its own items only.
        event[key] = part;
        m_publish(event);
        part.clear();
        size = base;
    };
    for (const std::string& item : items) {
        // The check for an empty part avoids publishing an empty list when a single item is over
        // the limit; such an item goes out alone.
        if (!part.empty() && size + item.size() + 3 > kMaxEventBytes) {
            flush();
        }
        part.push_back(item);
        size += item.size() + 3;
    }
    if (!part.empty()) {
        flush();
    }
}

void RealtimeHub::applyFromOtherNode(const Json& event) {
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
        return;
    }
    const std::string kind = event["event"].get<std::string>();
    // Both readers return something empty for a missing field or one of the wrong type, so a
    // malformed event leads to no action rather than an exception.
    const auto texts = [&](const char* key) {
        std::vector<std::string> values;
        if (event.contains(key) && event[key].is_array()) {
            for (const Json& value : event[key]) {
                if (value.is_string()) {
                    values.push_back(value.get<std::string>());
                }
            }
        }
        return values;
    };
    const auto text = [&](const char* key) {
        return event.contains(key) && event[key].is_string() ? event[key].get<std::string>()
                                                             : std::string();
    };
    if (kind == "delivery") {
        const auto pushTo = [&](const std::string& deviceId, const Json& delivery) {
            for (auto& connection : m_connections) {
                if (connection->caller && connection->caller->deviceId == deviceId) {
                    send(*connection, frames::delivery(delivery));
                }
            }
        };
        if (event.contains("envelope") && event["envelope"].is_object() && event.contains("keys") &&
            event["keys"].is_object()) {
            for (const auto& [deviceId, key] : event["keys"].items()) {
                // Checked first so that the envelope is copied only for devices connected here;
                // the event lists devices that may be on any node.
                if (holds(deviceId)) {
                    Json delivery = event["envelope"];
                    delivery[kWrappedKey] = key;
                    pushTo(deviceId, delivery);
                }
            }
            return;
        }
        std::vector<std::string> held;
        for (const std::string& deviceId : texts("devices")) {
            if (holds(deviceId)) {
                held.push_back(deviceId);
            }
        }
        // Those gone already (acknowledged, revoked) are not read: nothing to push.
        if (!held.empty() && m_hooks.queuedDeliveries) {
            for (const auto& [deviceId, delivery] :
                 m_hooks.queuedDeliveries(text("messageId"), held)) {
                pushTo(deviceId, delivery);
            }
        }
    } else if (kind == "signal") {
        const Json relayed = json::parseOrDiscard(text("frame"));
        if (relayed.is_object()) {
            relaySignal(text("to"), relayed);
        }
    } else if (kind == "changed" && event.contains("message") && event["message"].is_object()) {
        notifyHere(texts("users"), event["message"]);
    } else if (kind == "close") {
        const std::string device = text("device");
        const std::string user = text("user");
        const std::string session = text("session");
        // A close event from closeDevice, closeUser or closeSession carries one of the three
        // fields, and the other two read as empty. The empty checks keep an absent field from
        // matching a caller whose own value is empty.
        closeWhere([&](const Caller& c) {
            return (!device.empty() && c.deviceId == device) ||
                   (!user.empty() && c.userId == user) ||
                   (!session.empty() && c.tokenHash == session);
        });
    }
}

// Unlike closeWhere, this includes channels that have not said hello. Nothing is published, as it
// concerns this node alone. The pointers are copied first because close() may change
// m_connections.
void RealtimeHub::closeAllForReconnection() {
    std::vector<QWebSocket*> all;
    for (auto& connection : m_connections) {
        all.push_back(connection->socket.get());
    }
    for (QWebSocket* socket : all) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("reconnexion"));
    }
}

// Closes local channels, then always publishes, because the device may also have channels on other
// nodes. closeUser and closeSession work the same way with their own field.
void RealtimeHub::closeDevice(const std::string& deviceId) {
    closeWhere([&](const Caller& c) { return c.deviceId == deviceId; });
    if (m_publish) {
        m_publish(Json{{"event", "close"}, {"device", deviceId}});
    }
}

void RealtimeHub::closeUser(const std::string& userId) {
    closeWhere([&](const Caller& c) { return c.userId == userId; });
    if (m_publish) {
        m_publish(Json{{"event", "close"}, {"user", userId}});
    }
}

void RealtimeHub::closeSession(const std::string& tokenHash) {
    // Compared with the hash kept in the caller, so the token itself is neither needed here nor
    // sent to the other nodes.
    closeWhere([&](const Caller& c) { return c.tokenHash == tokenHash; });
    if (m_publish) {
        m_publish(Json{{"event", "close"}, {"session", tokenHash}});
    }
}

} // namespace tw::server
