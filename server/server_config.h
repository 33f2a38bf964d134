#pragma once

#include "server/forwarded.h"
#include "server/passwords.h"

#include <QHostAddress>
#include <QString>

#include <optional>
#include <string>

namespace tw::server {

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
};

} // namespace tw::server
