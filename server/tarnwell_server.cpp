/*
 * Ties the HTTP routes, the realtime hub and the stored state to one listening port. The
 * constructor opens the database, registers the routes, purges expired records and resumes pending
 * payments, all before `start` takes the first connection. Each HTTP request then passes through
 * `handleRequest`, which turns it into a `Call`, finds its route, checks the session where the
 * route asks for one, and writes the handler's reply or the error it raised. `ServerCore` is the
 * state that routes, hub, timer and metrics share.
 */
#include "server/tarnwell_server.h"

#include "core/error.h"
#include "protocol/error_codes.h"
#include "server/database.h"
#include "server/ids.h"
#include "server/logging.h"
#include "server/passwords.h"
#include "server/request_fields.h"
#include "server/routes.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace tw::server {

namespace errors = protocol::errors;

namespace {

constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
// 60 × 60 × 1000 = 3,600,000 ms, one hour.
constexpr int kPurgeIntervalMs = 60 * 60 * 1000;
constexpr int kListenBacklog = 4096;

void writeJson(QHttpServerResponder& responder, const Json& body, int status,
               int retryAfterSeconds = 0) {
    const QByteArray text = QByteArray::fromStdString(json::dump(body));
    const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
    constexpr auto kType = "application/json; charset=utf-8";
    // Zero, the default, means that the reply carries no Retry-After header.
    if (retryAfterSeconds > 0) {
        responder.write(text,
                        {{"Content-Type", kType},
                         {"Cache-Control", "no-store"},
                         {"Retry-After", QByteArray::number(retryAfterSeconds)}},
                        code);
    } else {
        responder.write(text, {{"Content-Type", kType}, {"Cache-Control", "no-store"}}, code);
    }
}

Json errorBody(const std::string& code, const std::string& message) {
    return protocol::ErrorBody{code, message}.toJson();
}

// Where the caller reached this server, for links back to it.
std::string originOf(const ServerConfig& config, const QHttpServerRequest& request,
                     const QHostAddress& peer) {
    // A configured public URL wins over whatever the request says; the headers are read only
    // without one.
    if (!config.publicUrl.isEmpty()) {
        return config.publicUrl.toStdString();
    }
    QByteArray host = headerValue(request, "host");
    if (host.isEmpty()) {
        host = "127.0.0.1:" + QByteArray::number(config.port);
    }
    // The peer and the trusted proxies go along with the forwarded headers, because a proxy may
    // have received the request under another scheme than this server did.
    const QString scheme = forwardedScheme(peer, headerList(request, "x-forwarded-proto"),
                                           headerList(request, "forwarded"), config.trustedProxies);
    return scheme.toStdString() + "://" + host.toStdString();
}

// Connections without Nagle's delay from their first byte, set once each. Realtime
// frames are small and go out in bursts (a description, then its candidates):
// without it each one after the first waits for the peer's delayed
// acknowledgement, about 40 ms.
class LowDelayTcpServer final : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QTcpSocket>(this);
        // The descriptor comes first: the option acts on the native socket, which does not exist
        // before this call.
        socket->setSocketDescriptor(descriptor);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // An override of `incomingConnection` has to queue the socket itself, or the HTTP server
        // would never be told of it. The socket stays owned by its parent, this listener.
        addPendingConnection(socket.release());
    }
};

} // namespace

TarnwellServer::TarnwellServer(ServerConfig config, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_core(std::make_unique<ServerCore>(config, openServerDatabase(config))) {
    addAccountRoutes(m_router, *m_core);
    addDeviceAndAdminRoutes(m_router, *m_core);
    addGroupRoutes(m_router, *m_core);
    addCommunityRoutes(m_router, *m_core);
    addPaymentRoutes(m_router, *m_core);
    addMessageRoutes(m_router, *m_core);
    addIceRoutes(m_router, *m_core);
    addHealthRoutes(m_router, *m_core);

    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // The loop empties the queue, so that a connection which arrived along with another does
        // not wait for the next signal.
        while (hasPendingWebSocketConnections()) {
            m_core->hub().accept(nextPendingWebSocketConnection());
        }
    });

    // At start these calls are not guarded: an exception here leaves the constructor and the
    // server does not come up.
    purgeExpiredDeliveries(*m_core);
    purgeExpiredAuditEvents(*m_core);
    resumePendingPayments(*m_core);
    m_purgeTimer.setInterval(kPurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, [this] {
        // An exception must not travel through Qt's event loop. A purge that fails is logged and
        // tried again at the next tick, an hour later.
        try {
            purgeExpiredDeliveries(*m_core);
            purgeExpiredAuditEvents(*m_core);
        } catch (const std::exception& e) {
            qCWarning(lcServer) << "expired records not purged this time:" << e.what();
        }
    });
    m_purgeTimer.start();
    if (config.seedDemo) {
        seedDemo();
    }
    // After the seeding, which may have just created the account named.
    if (config.superAdmin) {
        m_core->accounts().makeSuperAdmin(*config.superAdmin);
    }
}

TarnwellServer::~TarnwellServer() = default;

quint16 TarnwellServer::start() {
    auto listener = std::make_unique<LowDelayTcpServer>();
    // Thousands of devices come back together after a restart; Qt's default queue of
    // 50 connections waiting for their accept would drop the rest's first attempts.
    listener->setListenBacklogSize(kListenBacklog);
    // The backlog size has to be set before this call to take effect. On failure the listener is
    // still held by its unique_ptr, and the throw frees it.
    if (!listener->listen(m_core->config().listen, m_core->config().port)) {
        throw Error("Impossible d'écouter sur " + m_core->config().listen.toString().toStdString() +
                    ":" + std::to_string(m_core->config().port));
    }
    // Read from the listener and not from the configuration, where port 0 asks for any free port.
    const quint16 port = listener->serverPort();
    listener->setParent(this);
    bind(listener.release());
    if (const auto& where = m_core->config().metricsListen) {
        m_metrics = std::make_unique<MetricsEndpoint>(*m_core);
        m_metricsPort = m_metrics->start(*where);
    }
    return port;
}

void TarnwellServer::stopAccepting() {
    // Listeners close before the channels do; in the other order a device that reconnects at once
    // could land on this same node.
    for (QTcpServer* listener : servers()) {
        listener->close();
    }
    m_core->hub().closeAllForReconnection();
}

std::size_t TarnwellServer::channelCount() const {
    return m_core->hub().channelCount();
}

void TarnwellServer::seedDemo() {
    ServerCore& core = *m_core;
    Demo demo{"", "demo.admin", newToken().substr(0, 16)};
    // Account, group and code are written as one unit, up to the commit below.
    sql::Transaction transaction(core.db());
    const std::string hash = hashPassword(demo.adminPassword, core.config().passwordCost);
    std::string adminId;
    if (const auto known = core.accounts().idOf(demo.adminUsername)) {
        adminId = *known;
        core.accounts().resetPassword(adminId, hash);
        // Earlier failures may have locked the name, which would keep even the fresh password out.
        core.signInFailures().forgetName(demo.adminUsername);
    } else {
        adminId = newId("usr");
        (void)core.accounts().create(
            {adminId, demo.adminUsername, "Administration (démo)", hash, false, core.now()});
    }

    std::string groupId;
    // A group from an earlier start is used again, so that seeding twice does not add a second
    // community.
    if (const auto known = core.groups().foundingGroupOf(adminId)) {
        groupId = *known;
    } else {
        const std::string communityId =
            core.createCommunity("Communauté de démonstration", "founding", adminId);
        groupId = core.createGroup(communityId, "Salle commune", "groupe", adminId);
    }

    demo.groupCode = newCode("TWL");
    core.codes().replaceGroupCode(demo.groupCode, groupId, adminId, core.inDays(7));
    transaction.commit();
    // Set after the commit, so that `demo()` shows only a code and password that were really
    // stored.
    m_demo = std::move(demo);
}

bool TarnwellServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string path = request.url().path().toStdString();
    if (path == protocol::routes::kRealtime &&
        headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        return true; // the WebSocket server takes the connection over; nothing is written
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    if (path == protocol::routes::kRealtime) {
        writeJson(responder, errorBody(errors::kUpgradeRequired, "Connexion WebSocket attendue."),
                  426);
        return true;
    }
    // A body of exactly 4 MiB (4,194,304 bytes) still passes.
    if (request.body().size() > kMaxBodyBytes) {
        writeJson(responder, errorBody(errors::kTooLarge, "Requête trop volumineuse."), 413);
        return true;
    }

    Call call;
    call.method = methodName(request.method());
    call.path = path;
    call.rawBody = request.body();
    const QHostAddress peer = socket->peerAddress();
    const ServerConfig& config = m_core->config();
    call.origin = originOf(config, request, peer);
    call.clientAddress =
        addressText(clientAddress(peer, headerList(request, "x-forwarded-for"),
                                  headerList(request, "forwarded"), config.trustedProxies));
    const Router::Match match = m_router.find(call.method, path);
    if (!match.handler) {
        // The path alone decides between the two answers: 405 when it exists under another method,
        // 404 when it is unknown. Beyond this point the match has a handler.
        writeJson(responder,
                  match.pathKnown ? errorBody(errors::kMethodNotAllowed, "Méthode non autorisée.")
                                  : errorBody(errors::kNotFound, "Adresse inconnue."),
                  match.pathKnown ? 405 : 404);
        return true;
    }
    call.params = match.params;
    // Names and values arrive percent-decoded, and a repeated name keeps its last value: `a=1&a=2`
    // leaves 2. A plus sign stays a plus sign.
    for (const auto& [name, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded)) {
        call.query[name.toStdString()] = value.toStdString();
    }

    const auto started = std::chrono::steady_clock::now();
    // Runs on leaving the function, so the time covers authentication, the handler and the writing
    // of the reply, for failures too. Requests answered above, such as those with an unknown path,
    // are not measured.
    const auto observed = qScopeGuard([&] {
        m_core->metrics().observeRequest(*match.route, std::chrono::steady_clock::now() - started);
    });
    try {
        if (match.access == Access::SignedIn) {
            const QByteArray authorization = headerValue(request, "authorization");
            // The prefix is 7 characters long, space included, which is what `mid(7)` drops. A
            // missing header, another scheme and a token that `authenticate` does not accept all
            // leave `caller` unset and end in the same 401.
            if (authorization.startsWith("Bearer ")) {
                call.caller = m_core->authenticate(authorization.mid(7).trimmed().toStdString());
            }
            if (!call.caller) {
                fail(401, errors::kUnauthenticated, "Session expirée : reconnecte-toi.");
            }
        }
        const Reply reply = (*match.handler)(call);
        // A content type marks a reply whose bytes go out as they are; without one the JSON body
        // is sent. Raw replies do not get the no-store header that `writeJson` adds.
        if (!reply.contentType.isEmpty()) {
            responder.write(reply.raw, {{"Content-Type", reply.contentType}},
                            static_cast<QHttpServerResponder::StatusCode>(reply.status));
        } else {
            writeJson(responder, reply.body, reply.status);
        }
    } catch (...) {
        // Whatever was thrown, here or in the handler, becomes a JSON reply, so no exception
        // reaches Qt.
        const Reply failure = failureReply(std::current_exception(), call.method + " " + path);
        writeJson(responder, failure.body, failure.status, failure.retryAfterSeconds);
    }
    return true;
}

void TarnwellServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    writeJson(responder, errorBody(errors::kNotFound, "Adresse inconnue."), 404);
}

} // namespace tw::server
