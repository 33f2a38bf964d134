/*
 * Picks the proxy for a connection, words its failures for the person and builds the Host header.
 * HttpExchange calls proxyFor before connecting, hostHeader when writing the request and
 * connectionFailureText on a socket error. channelProblem builds on the same failure texts for the
 * realtime channel, adding the status found in Qt's error text and whether a retry can help. The
 * functions share no changing state.
 */
#include "net/network_route.h"

#include "net/api_error.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QRegularExpression>

namespace tw::net {

namespace {

// A literal address is judged by its range, a name only by being "localhost" in any case. No
// lookup is made, so another name that leads to this computer is not recognised.
bool isThisComputer(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host)) {
        return address.isLoopback();
    }
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

std::string certificateReason(const QList<QSslError>& errors) {
    // The most telling error first: a person can act on "expiré" or "nom", less
    // on the chain's details.
    for (const QSslError& error : errors) {
        // Two passes make the order of the list irrelevant: with a self-signed error first and an
        // expired one second, the answer is still "certificat expiré".
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return "certificat expiré";
        case QSslError::CertificateNotYetValid:
            return "certificat pas encore valide";
        case QSslError::HostNameMismatch:
            return "il est établi pour un autre nom que celui du serveur";
        case QSslError::CertificateRevoked:
            return "certificat révoqué";
        default:
            break;
        }
    }
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
            return "émetteur non reconnu (autorité de certification inconnue de cet ordinateur, "
                   "ou passerelle qui inspecte les connexions)";
        default:
            break;
        }
    }
    return "certificat invalide";
}

} // namespace

QNetworkProxy proxyFor(const QUrl& url) {
    if (isThisComputer(url.host())) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    // Asked for a ws:// or wss:// address, the system answers from http_proxy only.
    QUrl asked = url;
    if (url.scheme() == QLatin1String("wss")) {
        asked.setScheme(QStringLiteral("https"));
    } else if (url.scheme() == QLatin1String("ws")) {
        asked.setScheme(QStringLiteral("http"));
    }
    // The system lists proxies by preference and the first usable one wins. An entry of type
    // NoProxy is an answer too, meaning a direct connection; caching-only types are passed over
    // because they cannot carry a tunnel.
    for (const QNetworkProxy& proxy :
         QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(asked))) {
        // A connection of its own through the proxy: CONNECT for an HTTP proxy.
        if (proxy.type() == QNetworkProxy::HttpProxy ||
            proxy.type() == QNetworkProxy::Socks5Proxy || proxy.type() == QNetworkProxy::NoProxy) {
            return proxy;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

std::string connectionFailureText(QAbstractSocket::SocketError error,
                                  const QList<QSslError>& sslErrors, bool throughProxy) {
    // Checked before the socket error, which for a refused certificate says only that the
    // handshake failed.
    if (!sslErrors.isEmpty()) {
        return kCertificateRefusedText + certificateReason(sslErrors);
    }
    // Without a proxy, an access error falls through to the usual unreachable text.
    if (throughProxy && error == QAbstractSocket::SocketAccessError) {
        return kProxyRefusedText; // "Proxy denied connection": its 403
    }
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return kProxyAuthenticationText;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return kProxyRefusedText;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return kSecureConnectionText;
    default:
        return kNetworkErrorText;
    }
}

ChannelProblem channelProblem(QAbstractSocket::SocketError error, const QString& errorString,
                              const QList<QSslError>& sslErrors, bool throughProxy) {
    const bool lasting = !sslErrors.isEmpty() ||
                         error == QAbstractSocket::ProxyAuthenticationRequiredError ||
                         (throughProxy && error == QAbstractSocket::ProxyProtocolError);
    // Qt tells an upgrade answered with another status only in its error text.
    static const QRegularExpression refused(QStringLiteral("status code: (\\d{3})"));
    const QRegularExpressionMatch status = refused.match(errorString);
    // Certificate errors win over a status. Otherwise a status found in the text decides alone and
    // is never lasting: "status code: 503" gives the unavailable text and false, whatever was
    // computed above. Three digits always fit toInt.
    if (sslErrors.isEmpty() && status.hasMatch()) {
        return {statusText(status.captured(1).toInt()), false};
    }
    return {connectionFailureText(error, sslErrors, throughProxy), lasting};
}

std::string statusText(int status) {
    switch (status) {
    case 413:
        return kProxyTooLargeText;
    case 502:
    case 504:
        return kBehindProxyDownText;
    case 503:
        return kUnavailableText;
    default:
        break;
    }
    const std::string code = std::to_string(status);
    // So 404 is told as a refusal by the proxy, 500 as a failure to pass the request on, and 302,
    // outside both ranges, as "Erreur 302".
    if (status >= 400 && status <= 499) {
        return "Requête refusée par le proxy du serveur Tarnwell (erreur " + code + ").";
    }
    if (status >= 500 && status <= 599) {
        return "Le proxy du serveur Tarnwell n'a pas pu transmettre la requête (erreur " + code +
               ").";
    }
    return "Erreur " + code;
}

QByteArray hostHeader(const QUrl& url) {
    // The encoded form is ASCII even for an international name. QUrl returns an IPv6 address
    // without its brackets, and only such a host contains a colon.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    // port() is -1 when the URL names none. A named port is written even if it is the default:
    // host "server" with 443 gives "server:443".
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

} // namespace tw::net
