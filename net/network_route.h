#pragma once

// How a connection reaches the server from a company's network, and what to tell
// the person when it does not: the system's proxy (never for this computer), and
// the cause of a failure in French, a refused certificate or proxy included.

#include <QAbstractSocket>
#include <QList>
#include <QNetworkProxy>
#include <QSslError>
#include <QUrl>

#include <string>

namespace tw::net {

inline constexpr const char* kCertificateRefusedText = "Certificat du serveur refusé : ";
inline constexpr const char* kProxyAuthenticationText =
    "Le proxy de ce réseau demande une identification, que Tarnwell ne sait pas encore fournir. "
    "Demande à ton service informatique d'autoriser le serveur Tarnwell.";
inline constexpr const char* kProxyRefusedText =
    "Le proxy de ce réseau refuse ou n'établit pas la connexion au serveur Tarnwell.";
inline constexpr const char* kSecureConnectionText =
    "Connexion sécurisée impossible avec le serveur Tarnwell.";
inline constexpr const char* kUnreadableAnswerText = "Réponse du serveur Tarnwell illisible.";

// The proxy for a connection to `url`: none for a loopback address or localhost,
// else the system's settings (WinHTTP and Internet settings on Windows;
// https_proxy, http_proxy and no_proxy on Linux). HTTP proxies tunnel with CONNECT.
[[nodiscard]] QNetworkProxy proxyFor(const QUrl& url);

// "Certificat du serveur refusé : émetteur non reconnu", a proxy's refusal, or the
// usual unreachable text; never empty.
[[nodiscard]] std::string connectionFailureText(QAbstractSocket::SocketError error,
                                                const QList<QSslError>& sslErrors);

// The Host header's value: the name or address, bracketed when IPv6, with the
// port when the URL names one.
[[nodiscard]] QByteArray hostHeader(const QUrl& url);

} // namespace tw::net
