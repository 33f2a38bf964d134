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
    "Le proxy de ce réseau demande une identification, et celle qu'il a reçue n'a pas été "
    "acceptée. Vérifie l'identifiant et le mot de passe du proxy dans les réglages de "
    "l'ordinateur, ou demande à ton service informatique.";
inline constexpr const char* kProxyRefusedText =
    "Le proxy de ce réseau refuse ou n'établit pas la connexion au serveur Tarnwell.";
inline constexpr const char* kSecureConnectionText =
    "Connexion sécurisée impossible avec le serveur Tarnwell.";
inline constexpr const char* kUnreadableAnswerText = "Réponse du serveur Tarnwell illisible.";
// What a proxy in front of the server says in its own words (an HTML page, no
// error of the server's): the size limit, a server that does not answer behind it,
// or a refusal.
inline constexpr const char* kProxyTooLargeText =
    "Document ou message trop gros pour le serveur (limite du proxy)";
inline constexpr const char* kBehindProxyDownText =
    "Le serveur Tarnwell ne répond pas derrière son proxy";
inline constexpr const char* kUnavailableText =
    "Serveur Tarnwell momentanément indisponible : réessaie dans quelques instants.";

// The proxy for a connection to `url`: none for a loopback address or localhost,
// else the system's settings (WinHTTP and Internet settings on Windows;
// https_proxy, http_proxy and no_proxy on Linux). HTTP proxies tunnel with CONNECT.
// A channel (ws://, wss://) goes where a request to its http:// or https://
// address would.
[[nodiscard]] QNetworkProxy proxyFor(const QUrl& url);

// "Certificat du serveur refusé : émetteur non reconnu", a proxy's refusal, or the
// usual unreachable text; never empty. `throughProxy`: the connection went to a
// proxy, whose refusal comes as an access error.
[[nodiscard]] std::string connectionFailureText(QAbstractSocket::SocketError error,
                                                const QList<QSslError>& sslErrors,
                                                bool throughProxy = false);

// Why the realtime channel failed to open, from its socket's error: the proxy's
// or certificate's refusal, the status a proxy answered the upgrade with, or the
// usual unreachable text. `lasting` tells whether a retry alone cannot mend it.
struct ChannelProblem {
    std::string text;
    bool lasting = false;
};
[[nodiscard]] ChannelProblem channelProblem(QAbstractSocket::SocketError error,
                                            const QString& errorString,
                                            const QList<QSslError>& sslErrors, bool throughProxy);

// What to tell of an answer with this status that carries no error of the
// server's own (a proxy's page): never empty.
[[nodiscard]] std::string statusText(int status);

// The Host header's value: the name or address, bracketed when IPv6, with the
// port when the URL names one.
[[nodiscard]] QByteArray hostHeader(const QUrl& url);

} // namespace tw::net
