#include "net/network_route.h"

#include "net/api_error.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

namespace tw::net {

namespace {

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
    for (const QNetworkProxy& proxy :
         QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        // A connection of its own through the proxy: CONNECT for an HTTP proxy.
        if (proxy.type() == QNetworkProxy::HttpProxy ||
            proxy.type() == QNetworkProxy::Socks5Proxy || proxy.type() == QNetworkProxy::NoProxy) {
            return proxy;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

std::string connectionFailureText(QAbstractSocket::SocketError error,
                                  const QList<QSslError>& sslErrors) {
    if (!sslErrors.isEmpty()) {
        return kCertificateRefusedText + certificateReason(sslErrors);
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

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

} // namespace tw::net
