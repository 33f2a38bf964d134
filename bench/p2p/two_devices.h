#pragma once

// What the peer-to-peer benchmarks share: the reference server in this process,
// Awa (the sender, here) and Bob in one group, and Bob's signed-in session
// handed to a child process that receives, so that its peak memory is its own.

#include "common/run_task.h"
#include "crypto/encoding.h"
#include "net/server_client.h"
#include "server/tarnwell_server.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tw::bench {

struct Account {
    std::unique_ptr<net::ServerClient> client;
    std::shared_ptr<storage::HistoryStoreHolder> holder;
    std::shared_ptr<storage::Vault> vault;
    QTemporaryDir folder; // its history, when it opens one
};

inline std::unique_ptr<Account> account(const std::string& baseUrl) {
    auto a = std::make_unique<Account>();
    a->vault = std::make_shared<storage::Vault>();
    a->holder = std::make_shared<storage::HistoryStoreHolder>();
    a->client = std::make_unique<net::ServerClient>(
        baseUrl, std::make_shared<storage::ForwardingHistoryStore>(a->holder), a->vault,
        "Tarnwell Linux");
    return a;
}

inline void openHistory(Account& a) {
    a.holder->place(test::run(
        storage::openHistoryStore(a.vault, a.client->session()->userId, a.folder.path())));
}

inline void goOnline(net::ServerClient& client) {
    QEventLoop loop;
    QObject guard;
    client.on(&guard, [&](const net::ClientEvent& e) {
        if (const auto* c = std::get_if<net::ConnectionEvent>(&e); c && c->state == "online") {
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    client.connectChannel();
    loop.exec();
}

// This process's peak resident memory in KiB. Not getrusage's ru_maxrss: a child
// keeps the peak of the parent it was forked from across its exec.
inline long long peakResidentKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The server, Awa online and Bob, both in one group Awa administers.
class TwoDevices {
public:
    TwoDevices() {
        server::ServerConfig config;
        config.listen = QHostAddress::LocalHost;
        config.port = 0;
        config.passwordCost = server::PasswordCost::minimal();
        config.paymentDelayMs = 0;
        config.dataFolder = m_data.path();
        m_server = std::make_unique<server::TarnwellServer>(config);
        baseUrl = "http://127.0.0.1:" + std::to_string(m_server->start());
        awa = account(baseUrl);
        test::run(awa->client->registerAccount("awa", "Awa", "motdepasse-solide"));
        bob = account(baseUrl);
        test::run(bob->client->registerAccount("bob", "Bob", "motdepasse-solide"));
        auto& api = *awa->client;
        const Json payment = test::run(api.api("POST", "/v1/payments/community",
                                               Json{{"communityName", "Banc d'essai"},
                                                    {"orgName", "Awa SARL"},
                                                    {"network", "MTN"},
                                                    {"phone", "01 97 00 00 00"}}));
        test::run(api.api("GET", "/v1/payments/" + payment.value("id", "")));
        const std::string communityId =
            test::run(api.api("GET", "/v1/home"))["communities"][0]["id"];
        group = test::run(api.api("POST", "/v1/communities/" + communityId + "/groups",
                                  Json{{"name", "Essai"}}))["id"];
        const Json code = test::run(api.api("POST", "/v1/groups/" + group + "/code"));
        test::run(bob->client->api("POST", "/v1/join", Json{{"code", code["code"]}}));
        for (const Json& request : test::run(api.api("GET", "/v1/groups/" + group + "/requests"))) {
            test::run(api.api("POST",
                              "/v1/join-requests/" + request["id"].get<std::string>() + "/decide",
                              Json{{"approve", true}}));
        }
        goOnline(api);
    }

    // What the receiving child needs to sign in as Bob and fetch from Awa.
    [[nodiscard]] Json bobsSession() const {
        return Json{{"session", bob->client->session()->toJson()},
                    {"keys", json::parse(test::run(bob->client->deviceKeys()).toJsonText().view())},
                    {"group", group},
                    {"from", awa->client->session()->deviceId}};
    }

    std::string baseUrl;
    std::string group;
    std::unique_ptr<Account> awa;
    std::unique_ptr<Account> bob;

private:
    QTemporaryDir m_data;
    std::unique_ptr<server::TarnwellServer> m_server;
};

// In the child: Bob's session from the parent, online.
inline std::unique_ptr<Account> bobFrom(const std::string& baseUrl, const Json& given) {
    auto bob = account(baseUrl);
    test::run(bob->client->saveSession(net::Session::fromJson(given["session"]),
                                       crypto::DeviceKeys::fromJsonText(given["keys"].dump())));
    goOnline(*bob->client);
    return bob;
}

} // namespace tw::bench
