// Fan-out of the reference server on loopback: 20 groups of 10 members with two
// devices each, members posting, every device online and acknowledging what is
// pushed to it, as the program does. Measures deliveries pushed per second and
// the post-to-push latency. Bounded in time; stops by itself.

#include "bench/common/guarded_main.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "net/http_client.h"
#include "server/tarnwell_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

using tw::Json;

namespace {

constexpr int kGroups = 20;
constexpr int kMembers = 10;
constexpr int kPostsPerMember = 10;
constexpr int kInFlight = 16;
constexpr int kDeadlineMs = 60'000;
constexpr int kAckEveryMs = 20; // each device acknowledges what came in since, in one request

struct Device {
    std::string userId;
    std::string deviceId;
    std::string token;
    std::unique_ptr<QWebSocket> channel;
    std::vector<std::string> unacknowledged;
};

// Requests through the client's own HTTP client, which writes each request whole:
// Qt's access manager writes a body apart from its head and would add the
// server's delayed acknowledgement (~40 ms) to every post.
class Http {
public:
    explicit Http(quint16 port)
        : m_port(port) {}
    Json call(const std::string& method, const std::string& path, const std::optional<Json>& body,
              const std::string& token = {}) {
        const std::unique_ptr<tw::net::HttpExchange> exchange(send(method, path, body, token));
        if (!exchange->isDone()) {
            QEventLoop loop;
            QObject::connect(exchange.get(), &tw::net::HttpExchange::done, &loop,
                             &QEventLoop::quit);
            loop.exec();
        }
        const auto& response = exchange->response();
        return response ? Json::parse(response->body.toStdString(), nullptr, false) : Json();
    }
    // Started at once; the caller deletes it once done.
    tw::net::HttpExchange* send(const std::string& method, const std::string& path,
                                const std::optional<Json>& body, const std::string& token) {
        tw::net::HttpRequest request{
            QByteArray::fromStdString(method),
            QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                     .arg(m_port)
                     .arg(QString::fromStdString(path))),
            {{"Content-Type", "application/json"}},
            body ? std::optional<QByteArray>(QByteArray::fromStdString(body->dump()))
                 : std::nullopt};
        if (!token.empty()) {
            request.headers.emplace_back("Authorization",
                                         QByteArray::fromStdString("Bearer " + token));
        }
        return m_client.send(std::move(request), tw::net::HttpLimits{kDeadlineMs, kDeadlineMs}, 0);
    }

private:
    quint16 m_port;
    tw::net::HttpClient m_client;
};

Json deviceClaim(const tw::crypto::DeviceKeys& keys) {
    return Json{{"name", "bench"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}};
}

// CPU time of the calling thread: on a shared machine the wall-clock rate moves
// with the neighbours, the server's own work per delivery much less.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

} // namespace

static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    tw::server::ServerConfig config;
    config.port = 0;
    config.dataFolder = folder.path();
    config.passwordCost = tw::server::PasswordCost::minimal(); // setup speed only
    config.paymentDelayMs = 0;

    // The server runs on its own thread, as it would in its own process.
    QThread serverThread;
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    serverThread.start();
    std::unique_ptr<tw::server::TarnwellServer> server;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            server = std::make_unique<tw::server::TarnwellServer>(config);
            port = server->start();
        },
        Qt::BlockingQueuedConnection);

    // Reset by hand before the end: its destructor ends what is still in flight,
    // whose completions use the locals below.
    auto client = std::make_unique<Http>(port);
    Http& http = *client;
    bool stopping = false;
    std::vector<std::vector<Device>> groups(kGroups);
    std::vector<std::string> groupIds;
    const auto keys = tw::crypto::generateDeviceKeys();
    for (int g = 0; g < kGroups; ++g) {
        std::string adminToken;
        std::string groupId;
        for (int m = 0; m < kMembers; ++m) {
            const std::string username = "u" + std::to_string(g) + "-" + std::to_string(m);
            const Json account = http.call("POST", "/v1/auth/register",
                                           Json{{"username", username},
                                                {"displayName", "Membre " + username},
                                                {"password", "motdepasse-bench"},
                                                {"acceptCgu", true},
                                                {"cguVersion", "2026-11-23"},
                                                {"device", deviceClaim(keys)}});
            const Json second = http.call("POST", "/v1/auth/login",
                                          Json{{"username", username},
                                               {"password", "motdepasse-bench"},
                                               {"device", deviceClaim(keys)}});
            for (const Json* auth : {&account, &second}) {
                groups[g].push_back(
                    Device{(*auth)["userId"], (*auth)["deviceId"], (*auth)["token"], {}, {}});
            }
            const std::string token = account["token"];
            if (m == 0) {
                adminToken = token;
                const Json payment = http.call("POST", "/v1/payments/community",
                                               Json{{"communityName", "Réseau " + username},
                                                    {"orgName", "Entreprise " + username},
                                                    {"network", "MTN"},
                                                    {"phone", "0197000000"}},
                                               token);
                http.call("GET", "/v1/payments/" + payment["id"].get<std::string>(), std::nullopt,
                          token);
                const Json home = http.call("GET", "/v1/home", std::nullopt, token);
                const std::string communityId = home["communities"][0]["id"];
                groupId = http.call("POST", "/v1/communities/" + communityId + "/groups",
                                    Json{{"name", "Groupe " + std::to_string(g)}}, token)["id"];
                continue;
            }
            const Json code =
                http.call("POST", "/v1/groups/" + groupId + "/code", std::nullopt, adminToken);
            http.call("POST", "/v1/join", Json{{"code", code["code"]}}, token);
            const Json requests =
                http.call("GET", "/v1/groups/" + groupId + "/requests", std::nullopt, adminToken);
            http.call("POST",
                      "/v1/join-requests/" + requests[0]["id"].get<std::string>() + "/decide",
                      Json{{"approve", true}}, adminToken);
        }
        groupIds.push_back(groupId);
    }

    // Every device online.
    std::map<std::string, qint64> postedAt; // message id → post start (ns)
    std::vector<double> latenciesMs;
    long long pushed = 0;
    QElapsedTimer clock;
    clock.start();
    int ready = 0;
    for (auto& members : groups) {
        for (Device& device : members) {
            device.channel = std::make_unique<QWebSocket>();
            QWebSocket* socket = device.channel.get();
            const std::string token = device.token;
            QObject::connect(socket, &QWebSocket::connected, [socket, token] {
                socket->sendTextMessage(
                    QString::fromStdString(Json{{"type", "hello"}, {"token", token}}.dump()));
            });
            QObject::connect(
                socket, &QWebSocket::textMessageReceived,
                [&, &device = device](const QString& text) {
                    const Json message = Json::parse(text.toStdString(), nullptr, false);
                    const std::string type = message.value("type", "");
                    if (type == "ready") {
                        ++ready;
                    } else if (type == "delivery") {
                        ++pushed;
                        device.unacknowledged.push_back(message["delivery"]["id"]);
                        const auto it = postedAt.find(message["delivery"]["id"]);
                        if (it != postedAt.end()) {
                            latenciesMs.push_back(
                                static_cast<double>(clock.nsecsElapsed() - it->second) / 1e6);
                        }
                    }
                });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(port)));
        }
    }
    const int devices = kGroups * kMembers * 2;
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready == devices) {
            wait.quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(kDeadlineMs, &wait, &QEventLoop::quit);
    wait.exec();

    // Posts: every member's first device posts in turn, a few in flight at once.
    struct Post {
        int group;
        int sender;
    };
    std::vector<Post> posts;
    for (int round = 0; round < kPostsPerMember; ++round) {
        for (int g = 0; g < kGroups; ++g) {
            for (int m = 0; m < kMembers; ++m) {
                posts.push_back({g, m * 2});
            }
        }
    }
    const long long expected = static_cast<long long>(posts.size()) * (kMembers * 2 - 1);
    std::size_t nextPost = 0;
    int inFlight = 0;
    int acksInFlight = 0;
    const auto flushAcknowledgements = [&] {
        for (auto& members : groups) {
            for (Device& device : members) {
                if (device.unacknowledged.empty()) {
                    continue;
                }
                tw::net::HttpExchange* exchange = http.send(
                    "POST", "/v1/inbox/ack", Json{{"ids", device.unacknowledged}}, device.token);
                device.unacknowledged.clear();
                ++acksInFlight;
                QObject::connect(exchange, &tw::net::HttpExchange::done, [&, exchange] {
                    exchange->deleteLater();
                    --acksInFlight;
                });
            }
        }
    };
    QTimer acknowledge;
    QObject::connect(&acknowledge, &QTimer::timeout, flushAcknowledgements);
    acknowledge.start(kAckEveryMs);
    std::function<void()> pump = [&] {
        while (!stopping && inFlight < kInFlight && nextPost < posts.size()) {
            const Post post = posts[nextPost++];
            const Device& sender = groups[post.group][post.sender];
            Json keys = Json::object();
            for (const Device& d : groups[post.group]) {
                if (d.deviceId != sender.deviceId) {
                    keys[d.deviceId] = tw::crypto::toBase64(QByteArray(80, 'k'));
                }
            }
            const std::string id = tw::crypto::newMessageId();
            postedAt[id] = clock.nsecsElapsed();
            tw::net::HttpExchange* exchange =
                http.send("POST", "/v1/groups/" + groupIds[post.group] + "/messages",
                          Json{{"id", id},
                               {"groupId", groupIds[post.group]},
                               {"senderDeviceId", sender.deviceId},
                               {"nonce", tw::crypto::toBase64(QByteArray(24, 'n'))},
                               {"ciphertext", tw::crypto::toBase64(QByteArray(200, 'c'))},
                               {"signature", tw::crypto::toBase64(QByteArray(64, 's'))},
                               {"keys", keys},
                               {"kind", "message"}},
                          sender.token);
            ++inFlight;
            QObject::connect(exchange, &tw::net::HttpExchange::done, [&, exchange] {
                exchange->deleteLater();
                --inFlight;
                pump();
            });
        }
    };
    const auto serverCpuMs = [&] {
        double ms = 0;
        QMetaObject::invokeMethod(
            &serverContext, [&] { ms = threadCpuMs(); }, Qt::BlockingQueuedConnection);
        return ms;
    };
    const double serverCpuAtStart = serverCpuMs();
    const double clientCpuAtStart = threadCpuMs();
    const qint64 start = clock.nsecsElapsed();
    pump();
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pushed >= expected) {
            wait.quit();
        }
    });
    QTimer::singleShot(kDeadlineMs, &wait, &QEventLoop::quit);
    wait.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed() - start) / 1e9;
    const double serverCpuUsed = serverCpuMs() - serverCpuAtStart;
    const double clientCpuUsed = threadCpuMs() - clientCpuAtStart;

    // The last acknowledgements, then nothing more is sent.
    acknowledge.stop();
    flushAcknowledgements();
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (acksInFlight == 0) {
            wait.quit();
        }
    });
    QTimer::singleShot(10'000, &wait, &QEventLoop::quit);
    wait.exec();
    stopping = true;
    client.reset();
    long long queued = 0;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            SQLite::Statement count(server->core().db(), "SELECT count(*) FROM deliveries");
            count.executeStep();
            queued = count.getColumn(0).getInt64();
        },
        Qt::BlockingQueuedConnection);

    for (auto& members : groups) {
        for (Device& device : members) {
            device.channel->abort();
        }
    }
    QMetaObject::invokeMethod(
        &serverContext, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    std::printf("%zu posts, %lld of %lld deliveries pushed in %.2f s to %d devices, %lld left"
                " unacknowledged\n",
                posts.size(), pushed, expected, seconds, devices, queued);
    std::printf("figure server_deliveries_per_s %.0f\n", static_cast<double>(pushed) / seconds);
    std::printf("figure server_cpu_us_per_delivery %.1f\n",
                serverCpuUsed * 1e3 / static_cast<double>(std::max(pushed, 1LL)));
    std::printf("figure bench_client_cpu_us_per_delivery %.1f\n",
                clientCpuUsed * 1e3 / static_cast<double>(std::max(pushed, 1LL)));
    std::printf("figure server_push_latency_p50_ms %.2f\n", percentile(latenciesMs, 0.50));
    std::printf("figure server_push_latency_p99_ms %.2f\n", percentile(latenciesMs, 0.99));
    return pushed == expected ? 0 : 1;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
