#include "server/tarnwell_server.h"

#include "crypto/error.h"
#include "server/database.h"
#include "server/ids.h"
#include "server/passwords.h"
#include "server/request_fields.h"
#include "server/routes.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tw::server {

namespace {

constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
constexpr int kPurgeIntervalMs = 60 * 60 * 1000;

void writeJson(QHttpServerResponder& responder, const Json& body, int status) {
    responder.write(
        QByteArray::fromStdString(json::dump(body)),
        {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}},
        static_cast<QHttpServerResponder::StatusCode>(status));
}

Json errorBody(const std::string& code, const std::string& message) {
    return Json{{"error", code}, {"message", message}};
}

// Where the caller reached this server, for links back to it.
std::string originOf(const ServerConfig& config, const QHttpServerRequest& request,
                     const QHostAddress& peer) {
    if (!config.publicUrl.isEmpty()) {
        return config.publicUrl.toStdString();
    }
    QByteArray host = headerValue(request, "host");
    if (host.isEmpty()) {
        host = "127.0.0.1:" + QByteArray::number(config.port);
    }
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
        socket->setSocketDescriptor(descriptor);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        addPendingConnection(socket.release());
    }
};

} // namespace

TarnwellServer::TarnwellServer(ServerConfig config, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_core(std::make_unique<ServerCore>(config, openServerDatabase(config.dataFolder))) {
    addAccountRoutes(m_router, *m_core);
    addDeviceAndAdminRoutes(m_router, *m_core);
    addGroupRoutes(m_router, *m_core);
    addCommunityRoutes(m_router, *m_core);
    addPaymentRoutes(m_router, *m_core);
    addMessageRoutes(m_router, *m_core);

    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) {
            m_core->hub().accept(nextPendingWebSocketConnection());
        }
    });

    purgeExpiredDeliveries(*m_core);
    resumePendingPayments(*m_core);
    m_purgeTimer.setInterval(kPurgeIntervalMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, [this] { purgeExpiredDeliveries(*m_core); });
    m_purgeTimer.start();
    if (config.seedDemo) {
        seedDemo();
    }
    // After the seeding, which may have just created the account named.
    if (config.superAdmin) {
        SQLite::Statement promote(m_core->db(),
                                  "UPDATE users SET is_super_admin = 1 WHERE username = ?");
        promote.bind(1, *config.superAdmin);
        promote.exec();
    }
}

TarnwellServer::~TarnwellServer() = default;

quint16 TarnwellServer::start() {
    auto listener = std::make_unique<LowDelayTcpServer>();
    if (!listener->listen(m_core->config().listen, m_core->config().port)) {
        throw Error("Impossible d'écouter sur " + m_core->config().listen.toString().toStdString() +
                    ":" + std::to_string(m_core->config().port));
    }
    const quint16 port = listener->serverPort();
    listener->setParent(this);
    bind(listener.release());
    return port;
}

void TarnwellServer::seedDemo() {
    ServerCore& core = *m_core;
    Demo demo{"", "demo.admin", newToken().substr(0, 16)};
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement findAdmin(core.db(), "SELECT id FROM users WHERE username = ?");
    findAdmin.bind(1, demo.adminUsername);
    std::string adminId;
    const std::string hash = hashPassword(demo.adminPassword, core.config().passwordCost);
    if (findAdmin.executeStep()) {
        adminId = findAdmin.getColumn(0).getString();
        SQLite::Statement reset(core.db(), "UPDATE users SET password_hash = ?, failed_logins = 0,"
                                           " locked_until = NULL WHERE id = ?");
        reset.bind(1, hash);
        reset.bind(2, adminId);
        reset.exec();
        for (const char* sql : {"DELETE FROM login_failures WHERE username = ?",
                                "DELETE FROM account_locks WHERE username = ?"}) {
            SQLite::Statement unlock(core.db(), sql);
            unlock.bind(1, demo.adminUsername);
            unlock.exec();
        }
    } else {
        adminId = newId("usr");
        SQLite::Statement insert(core.db(), "INSERT INTO users (id, username, display_name,"
                                            " password_hash, created_at) VALUES (?, ?, ?, ?, ?)");
        insert.bind(1, adminId);
        insert.bind(2, demo.adminUsername);
        insert.bind(3, "Administration (démo)");
        insert.bind(4, hash);
        insert.bind(5, core.now());
        insert.exec();
    }
    findAdmin.reset();

    SQLite::Statement findGroup(core.db(), "SELECT g.id FROM groups g JOIN communities c ON"
                                           " c.id = g.community_id WHERE c.origin = 'founding' AND"
                                           " c.admin_user_id = ? AND g.kind = 'groupe' LIMIT 1");
    findGroup.bind(1, adminId);
    std::string groupId;
    if (findGroup.executeStep()) {
        groupId = findGroup.getColumn(0).getString();
    } else {
        const std::string communityId =
            core.createCommunity("Communauté de démonstration", "founding", adminId);
        groupId = core.createGroup(communityId, "Salle commune", "groupe", adminId);
    }
    findGroup.reset();

    demo.groupCode = newCode("TWL");
    SQLite::Statement revoke(core.db(), "UPDATE group_codes SET revoked = 1 WHERE group_id = ?");
    revoke.bind(1, groupId);
    revoke.exec();
    SQLite::Statement code(core.db(), "INSERT INTO group_codes (code, group_id, created_by,"
                                      " expires_at) VALUES (?, ?, ?, ?)");
    code.bind(1, demo.groupCode);
    code.bind(2, groupId);
    code.bind(3, adminId);
    code.bind(4, core.inDays(7));
    code.exec();
    transaction.commit();
    m_demo = std::move(demo);
}

bool TarnwellServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string path = request.url().path().toStdString();
    if (path == "/v1/ws" &&
        headerValue(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        return true; // the WebSocket server takes the connection over; nothing is written
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    if (path == "/v1/ws") {
        writeJson(responder, errorBody("UPGRADE_REQUIRED", "Connexion WebSocket attendue."), 426);
        return true;
    }
    if (request.body().size() > kMaxBodyBytes) {
        writeJson(responder, errorBody("TOO_LARGE", "Requête trop volumineuse."), 413);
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
        writeJson(responder,
                  match.pathKnown ? errorBody("METHOD_NOT_ALLOWED", "Méthode non autorisée.")
                                  : errorBody("NOT_FOUND", "Adresse inconnue."),
                  match.pathKnown ? 405 : 404);
        return true;
    }
    call.params = match.params;

    try {
        if (match.access == Access::SignedIn) {
            const QByteArray authorization = headerValue(request, "authorization");
            if (authorization.startsWith("Bearer ")) {
                call.caller = m_core->authenticate(authorization.mid(7).trimmed().toStdString());
            }
            if (!call.caller) {
                fail(401, "UNAUTHENTICATED", "Session expirée : reconnecte-toi.");
            }
        }
        const Reply reply = (*match.handler)(call);
        if (!reply.contentType.isEmpty()) {
            responder.write(reply.raw, {{"Content-Type", reply.contentType}},
                            static_cast<QHttpServerResponder::StatusCode>(reply.status));
        } else {
            writeJson(responder, reply.body, reply.status);
        }
    } catch (...) {
        const Reply failure = failureReply(std::current_exception(), call.method + " " + path);
        writeJson(responder, failure.body, failure.status);
    }
    return true;
}

void TarnwellServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    writeJson(responder, errorBody("NOT_FOUND", "Adresse inconnue."), 404);
}

} // namespace tw::server
