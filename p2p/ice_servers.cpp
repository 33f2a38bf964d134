#include "p2p/ice_servers.h"

#include "p2p/logging.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QString>

namespace tw::p2p {

namespace {

// "scheme:host[:port][?transport=udp|tcp]"; host names and IPv4 addresses.
const QRegularExpression& serverShape() {
    static const QRegularExpression shape(QStringLiteral(
        "^(stun|turns?):([A-Za-z0-9.-]+)(?::([0-9]{1,5}))?(?:\\?transport=(udp|tcp))?$"));
    return shape;
}

QByteArray escaped(std::string_view text) {
    return QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()))
        .toPercentEncoding();
}

} // namespace

std::string turnServerUri(std::string_view uri, std::string_view username,
                          std::string_view credential) {
    const auto match =
        serverShape().match(QString::fromUtf8(uri.data(), static_cast<qsizetype>(uri.size())));
    if (!match.hasMatch() || match.captured(1) == QStringLiteral("stun")) {
        return {};
    }
    const QString scheme = match.captured(1);
    const bool secure = scheme == QStringLiteral("turns");
    const QString port = match.captured(3).isEmpty()
                             ? (secure ? QStringLiteral("5349") : QStringLiteral("3478"))
                             : match.captured(3);
    QString text = scheme + QStringLiteral("://") + QString::fromLatin1(escaped(username)) + u':' +
                   QString::fromLatin1(escaped(credential)) + u'@' + match.captured(2) + u':' +
                   port;
    if (!match.captured(4).isEmpty()) {
        text += QStringLiteral("?transport=") + match.captured(4);
    }
    return text.toStdString();
}

IceServers iceServersFrom(const protocol::IceConfig& config) {
    IceServers servers;
    for (const protocol::IceServer& server : config.iceServers) {
        for (const std::string& uri : server.urls) {
            const auto match = serverShape().match(QString::fromStdString(uri));
            if (!match.hasMatch()) {
                qCWarning(lcP2p, "ICE server left out: unreadable address");
                continue;
            }
            if (match.captured(1) == QStringLiteral("stun")) {
                if (servers.stunServer.empty()) {
                    const QString port =
                        match.captured(3).isEmpty() ? QStringLiteral("3478") : match.captured(3);
                    servers.stunServer =
                        "stun://" + match.captured(2).toStdString() + ":" + port.toStdString();
                }
            } else if (server.username && server.credential) {
                servers.turnServers.push_back(
                    turnServerUri(uri, *server.username, *server.credential));
            } else {
                qCWarning(lcP2p, "relay left out: no credentials with it");
            }
        }
    }
    return servers;
}

const char* pathName(IcePath path) {
    switch (path) {
    case IcePath::Direct:
        return "direct";
    case IcePath::Relay:
        return "relay";
    case IcePath::Unknown:
        break;
    }
    return "unknown";
}

} // namespace tw::p2p
