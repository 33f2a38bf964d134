// The servers a device's peer connections use: STUN, and the company's TURN
// relay with credentials in the relay's shared-secret scheme (user name
// "<expiry>:<userId>", password base64(HMAC-SHA1(secret, user name))), so that no
// password lives in the program and a leaked one stops working by itself.

#include "protocol/records.h"
#include "server/routes.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace tw::server {

namespace routes = protocol::routes;

namespace {

std::string stunUriFor(const ServerConfig& config, const Call& call) {
    if (!config.stunUri.empty()) {
        return config.stunUri;
    }
    const QString host = QUrl(QString::fromStdString(call.origin)).host();
    return "stun:" + (host.isEmpty() ? std::string("127.0.0.1") : host.toStdString()) + ":3478";
}

Reply iceServers(const ServerCore& core, const Call& call) {
    const ServerConfig& config = core.config();
    protocol::IceConfig answer;
    answer.ttl = config.turnTtlSeconds;
    answer.iceServers.push_back({{stunUriFor(config, call)}, std::nullopt, std::nullopt});
    if (!config.turnUris.empty() && !config.turnSecret.empty()) {
        const qint64 expiry = QDateTime::currentSecsSinceEpoch() + config.turnTtlSeconds;
        const std::string username = std::to_string(expiry) + ":" + call.me().userId;
        const QByteArray credential =
            QMessageAuthenticationCode::hash(QByteArray::fromStdString(username),
                                             QByteArray::fromStdString(config.turnSecret),
                                             QCryptographicHash::Sha1)
                .toBase64();
        answer.iceServers.push_back({config.turnUris, username, credential.toStdString()});
    }
    return Reply::json(answer.toJson());
}

} // namespace

void addIceRoutes(Router& router, ServerCore& core) {
    router.add(routes::kIce, Access::SignedIn,
               [&core](const Call& call) { return iceServers(core, call); });
}

} // namespace tw::server
