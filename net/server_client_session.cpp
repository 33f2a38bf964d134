// ServerClient: requests, errors, the session and the member cache.

#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "crypto/sodium.h"
#include "net/identifiers.h"
#include "net/logging.h"
#include "net/network_route.h"
#include "net/server_client.h"
#include "protocol/bodies.h"
#include "protocol/error_codes.h"

#include <QSysInfo>

#include <algorithm>
#include <sodium.h>

namespace tw::net {

namespace {

// Built outside the coroutines: g++ 12 rejects braced JSON literals kept alive
// across a co_await.
protocol::bodies::DeviceClaim deviceClaim(const std::string& name, const crypto::DeviceKeys& keys) {
    return {name, keys.signPk, keys.boxPk};
}

// The answer to a request whose session ended while it was on its way.
ApiError sessionEnded() {
    return ApiError(401, protocol::errors::kUnauthenticated, kNotSignedInText);
}

} // namespace

std::string deviceLabel() {
    const QString os = QSysInfo::productType();
    if (os == QLatin1String("windows")) {
        return "Tarnwell Windows";
    }
    if (os == QLatin1String("macos") || os == QLatin1String("osx")) {
        return "Tarnwell macOS";
    }
    if (QSysInfo::kernelType() == QLatin1String("linux")) {
        return "Tarnwell Linux";
    }
    return "Tarnwell Ordinateur";
}

ServerClient::ServerClient(std::string baseUrl, std::shared_ptr<storage::HistoryStore> store,
                           std::shared_ptr<storage::Vault> vault, std::string deviceName,
                           ClientTimings timings, QObject* parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_store(std::move(store))
    , m_vault(std::move(vault))
    , m_deviceName(std::move(deviceName))
    , m_timings(timings)
    , m_backoff(timings.firstReconnectMs, timings.maxReconnectMs) {
    crypto::ensureReady();
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &ServerClient::connectChannel);
    m_openDeadline.setSingleShot(true);
    connect(&m_openDeadline, &QTimer::timeout, this, &ServerClient::onChannelOpenTimeout);
}

ServerClient::~ServerClient() {
    // Whatever is still running belongs to a session that ends now: the new
    // generation makes every coroutine that resumes (here, from the aborts below,
    // or later) drop its result instead of storing or announcing anything.
    ++m_generation;
    m_listeners.clear();
    m_reconnectTimer.stop();
    m_openDeadline.stop();
    m_closedByUser = true;
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->abort();
    }
    m_http.abortAll();
}

std::function<void()> ServerClient::on(Listener listener) {
    return on(nullptr, std::move(listener));
}

std::function<void()> ServerClient::on(QObject* owner, Listener listener) {
    if (owner) {
        const auto existing = std::find_if(m_listeners.begin(), m_listeners.end(),
                                           [owner](const auto& e) { return e->owner == owner; });
        if (existing != m_listeners.end()) {
            QPointer<ServerClient> self(this);
            return [self, id = (*existing)->id] {
                if (self) {
                    self->removeListener(id);
                }
            };
        }
    }
    const int id = m_nextListenerId++;
    m_listeners.push_back(
        std::make_shared<ListenerEntry>(ListenerEntry{id, owner, std::move(listener)}));
    if (owner) {
        connect(owner, &QObject::destroyed, this, [this, id] { removeListener(id); });
    }
    QPointer<ServerClient> self(this);
    return [self, id] {
        if (self) {
            self->removeListener(id);
        }
    };
}

void ServerClient::removeListener(int id) {
    const auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                                 [id](const auto& e) { return e->id == id; });
    if (it != m_listeners.end()) {
        (*it)->removed = true; // an event being given out skips it from now on
        m_listeners.erase(it);
    }
}

void ServerClient::emitEvent(const ClientEvent& event) {
    // A listener may add or remove listeners while being called: the ones
    // registered now are called, unless removed before their turn.
    const auto listeners = m_listeners;
    for (const auto& entry : listeners) {
        if (entry->removed) {
            continue;
        }
        // Events carry what others sent: a listener that cannot read it must not
        // end the program from inside the event loop, nor keep the others from it.
        try {
            entry->call(event);
        } catch (const std::exception& e) {
            qCWarning(lcNet) << "event listener failed:" << e.what();
        }
    }
}

ServerClient::Ticket ServerClient::ticket() const {
    return Ticket{m_generation, m_session ? std::optional(m_session->token) : std::nullopt};
}

std::optional<ServerClient::Bound> ServerClient::bindSession() {
    if (!m_session || !m_keys || !m_store) {
        return std::nullopt;
    }
    std::shared_ptr<storage::HistoryStore> store;
    try {
        store = m_store->resolve();
    } catch (const std::exception&) {
        return std::nullopt; // the user's history is not open (yet)
    }
    return Bound{ticket(), *m_session, *m_keys, std::move(store)};
}

void ServerClient::beginSession(Session session, crypto::DeviceKeys keys) {
    endSession();
    m_session = std::move(session);
    m_keys = std::move(keys);
}

void ServerClient::endSession() {
    const std::uint64_t ended = m_generation++;
    m_session.reset();
    m_reconnectTimer.stop(); // a reconnection scheduled for the old session
    m_openDeadline.stop();
    m_drainGeneration.reset();
    // Aborted from the event loop, not from inside whatever ended the session.
    QMetaObject::invokeMethod(
        this, [this, ended] { abortRequestsOf(ended); }, Qt::QueuedConnection);
}

void ServerClient::abortRequestsOf(std::uint64_t generation) {
    m_http.abortTagged(generation);
}

QCoro::Task<Json> ServerClient::api(std::string method, std::string path,
                                    std::optional<Json> body) {
    co_return co_await request(ticket(), std::move(method), std::move(path), std::move(body));
}

QCoro::Task<Json> ServerClient::request(Ticket ticket, std::string method, std::string path,
                                        std::optional<Json> body) {
    // Redirects are answers like any other: following one would repeat the request.
    HttpRequest outgoing{QByteArray::fromStdString(method),
                         QUrl(QString::fromStdString(m_baseUrl + path)),
                         {},
                         std::nullopt};
    if (ticket.token) {
        outgoing.headers.emplace_back("Authorization",
                                      QByteArray::fromStdString("Bearer " + *ticket.token));
    }
    if (body) {
        outgoing.headers.emplace_back("Content-Type", "application/json");
        outgoing.body = QByteArray::fromStdString(json::dump(*body));
    }
    QPointer<ServerClient> self(this);
    QPointer<HttpExchange> exchange = m_http.send(
        std::move(outgoing), HttpLimits{m_timings.requestTimeoutMs, m_timings.requestLimitMs},
        ticket.generation);
    co_await untilDone(exchange.get());
    // Deleted from the event loop: this may run inside the exchange's own signal.
    const std::optional<HttpResponse> response =
        exchange ? exchange->response() : std::optional<HttpResponse>();
    const std::string failure = exchange ? exchange->failure() : std::string();
    if (exchange) {
        exchange->deleteLater();
    }
    if (!self || !isCurrent(ticket.generation)) {
        // The session this was for has ended: the answer concerns nobody now, and a
        // late 401 must not end the session that came after.
        throw sessionEnded();
    }
    if (!response) {
        throw ApiError(0, "NETWORK", failure.empty() ? std::string(kNetworkErrorText) : failure);
    }
    const int status = response->status;
    const QByteArray& data = response->body;
    Json answer = json::parseOrDiscard(
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    if (answer.is_discarded() || data.trimmed().isEmpty()) {
        answer = Json::object();
    }
    if (status == 401 && ticket.token && m_session && path != api::logout().path) {
        try {
            co_await forget();
        } catch (const std::exception&) {
            // The vault kept its entry, but the session is gone from memory all the same.
        }
        if (self) {
            emitEvent(LogoutEvent{});
        }
    }
    if (status < 200 || status > 299) {
        // An error of the server's own has its code and message; anything else
        // came from a proxy in front of it.
        const ErrorBody error = ErrorBody::fromJson(answer);
        throw ApiError(status, error.error.value_or("ERROR"),
                       error.message.value_or(statusText(status)), response->retryAfterSeconds);
    }
    co_return answer;
}

QCoro::Task<bool> ServerClient::restore() {
    const auto sessionText = co_await m_vault->get(std::string(storage::kSessionEntry));
    const auto keysText = co_await m_vault->get(std::string(storage::kDeviceKeysEntry));
    if (!sessionText || !keysText) {
        co_return false;
    }
    Session session = Session::fromJson(json::parse(sessionText->view()));
    crypto::DeviceKeys keys = crypto::DeviceKeys::fromJsonText(keysText->view());
    beginSession(std::move(session), std::move(keys));
    co_return true;
}

QCoro::Task<crypto::DeviceKeys> ServerClient::deviceKeys() {
    if (const auto stored = co_await m_vault->get(std::string(storage::kDeviceKeysEntry))) {
        co_return crypto::DeviceKeys::fromJsonText(stored->view());
    }
    crypto::DeviceKeys keys = crypto::generateDeviceKeys();
    co_await m_vault->set(std::string(storage::kDeviceKeysEntry), keys.toJsonText());
    co_return keys;
}

QCoro::Task<void> ServerClient::registerAccount(std::string username, std::string displayName,
                                                std::string password) {
    crypto::DeviceKeys keys = co_await deviceKeys();
    const AuthResult result = co_await call(api::registerAccount(protocol::bodies::registration(
        username, displayName, password, deviceClaim(m_deviceName, keys))));
    // Named, not temporary: g++ 12 destroys aggregate temporaries of a co_await twice.
    Session session{result.token, result.userId, result.deviceId, username};
    co_await saveSession(std::move(session), std::move(keys));
}

QCoro::Task<void> ServerClient::login(std::string username, std::string password) {
    crypto::DeviceKeys keys = co_await deviceKeys();
    const std::string lowered = lowerCaseIdentifier(username);
    std::optional<std::string> lastDeviceId;
    if (const auto stored = co_await m_vault->get(std::string(storage::kLastDeviceEntry))) {
        const LastDevice last = LastDevice::fromJson(json::parse(stored->view()));
        if (last.username == lowered) {
            lastDeviceId = last.deviceId;
        }
    }
    const AuthResult result = co_await call(api::login(protocol::bodies::signIn(
        username, password, deviceClaim(m_deviceName, keys), lastDeviceId)));
    Session session{result.token, result.userId, result.deviceId, lowered};
    co_await saveSession(std::move(session), std::move(keys));
}

QCoro::Task<void> ServerClient::saveSession(Session session, crypto::DeviceKeys keys) {
    beginSession(session, std::move(keys));
    std::string sessionText = json::dump(session.toJson());
    const LastDevice lastDevice{session.username, session.deviceId};
    std::string lastDeviceText = json::dump(lastDevice.toJson());
    co_await m_vault->set(std::string(storage::kSessionEntry), std::move(sessionText));
    co_await m_vault->set(std::string(storage::kLastDeviceEntry), std::move(lastDeviceText));
}

QCoro::Task<void> ServerClient::logout() {
    // The channel goes first: the server closes it with 4001 when the session
    // ends, and that close must not end, as "from the server", a session begun
    // while the request was on its way.
    m_closedByUser = true;
    dropChannel();
    try {
        (void)co_await call(api::logout());
    } catch (const std::exception&) {
        // Signing out succeeds locally whatever the server says, an expired token included.
    }
    co_await forget();
}

QCoro::Task<void> ServerClient::forget() {
    // Everything before the vault call happens at once, so a second failure that
    // arrives meanwhile finds no session.
    m_closedByUser = true;
    dropChannel();
    endSession();
    co_await m_vault->remove(std::string(storage::kSessionEntry));
}

QCoro::Task<Home> ServerClient::home() {
    co_return co_await call(api::home());
}

QCoro::Task<std::vector<Member>> ServerClient::groupMembers(std::string groupId, bool refresh) {
    co_return co_await membersFor(ticket(), std::move(groupId), refresh);
}

QCoro::Task<std::vector<Member>> ServerClient::membersFor(Ticket ticket, std::string groupId,
                                                          bool refresh) {
    if (!refresh) {
        if (const auto it = m_members.find(groupId); it != m_members.end()) {
            // A copy: QCoro's Task moves from a non-const lvalue given to co_return.
            co_return std::vector<Member>(it->second);
        }
    }
    // `request` fails when the session ended meanwhile, so no other session's
    // answer reaches the caches.
    std::vector<Member> members = co_await request(std::move(ticket), api::members(groupId));
    m_members[groupId] = members;
    for (const Member& member : members) {
        m_names[member.userId] = member.displayName;
    }
    co_return members;
}

std::optional<std::string> ServerClient::knownName(const std::string& userId) const {
    const auto it = m_names.find(userId);
    return it == m_names.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string ServerClient::randomKey() {
    crypto::ensureReady();
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<std::size_t>(key.size()));
    return crypto::toBase64(key);
}

QByteArray ServerClient::keyBytes(std::string_view base64) {
    return crypto::fromBase64(base64);
}

} // namespace tw::net
