#pragma once

#include "server/forwarded.h"
#include "server/passwords.h"

#include <QHostAddress>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tw::server {

struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};

// How much one user or device may ask of the server: far above what a busy person
// does, low enough that one account cannot flood the others.
struct AbuseLimits {
    double postsPerSecond = 10; // sustained, per user
    int postBurst = 30;
    long long postBytesPerMinute = 64LL * 1024 * 1024; // sealed bytes, per user
    double signalsPerSecond = 100;                     // per device, burst of four seconds' worth
    double framesPerSecond = 200;                      // per channel, burst of four seconds' worth
};

struct ServerConfig {
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 3010;
    QString dataFolder;
    // "postgresql://USER@HOST:PORT/NAME": the nodes' shared database; empty: SQLite
    // in `dataFolder`.
    std::string databaseUrl;
    // Its password, read from a file at start (never from the command line or the
    // configuration itself); empty: PGPASSWORD or ~/.pgpass.
    std::string databasePassword;
    bool seedDemo = false;
    std::optional<std::string> superAdmin;
    int paymentDelayMs = 8000;
    QString apkFile;
    PasswordCost passwordCost = PasswordCost::interactive();
    long long communityPriceXof = 5000;
    int deliveryLifetimeDays = 30;
    // Reverse proxies whose forwarding headers are believed; none by default.
    TrustedProxies trustedProxies;
    // The address people reach this server at ("https://tw.example.com"), for links
    // back to it; empty: the request's own scheme and Host.
    QString publicUrl;
    // The company's TURN relay (coturn with use-auth-secret): its URIs
    // ("turn:host:3478?transport=udp", "turns:host:443?transport=tcp", …), the
    // secret it shares with this server, and how long the credentials made from it
    // last. Without URIs or secret, devices are told of STUN alone.
    std::vector<std::string> turnUris;
    std::string turnSecret;
    int turnTtlSeconds = 86400;
    // The STUN server devices are told of; empty: "stun:{this server's host}:3478".
    std::string stunUri;
    // On SIGTERM, how long requests under way have to be answered before the node
    // exits (it stops taking connections and closes its channels at once).
    int shutdownGraceSeconds = 10;
    // Where the figures are served in the Prometheus format; never on the public port.
    std::optional<ListenAddress> metricsListen;
    int auditRetentionDays = 365;
    AbuseLimits limits;
};

} // namespace tw::server
