// Fan-out of the reference server on loopback: 20 groups of 10 members with two
// devices each, members posting, every device online and acknowledging what is
// pushed to it, as the program does. Measures deliveries pushed per second and
// the post-to-push latency, on SQLite; with --database (a PostgreSQL cluster
// where it may create databases) the same on PostgreSQL with one node and with
// two nodes sharing the database, and the latency of pushes that cross nodes at
// a steady 1,000 deliveries a second. Bounded in time; stops by itself.

#include "bench/common/guarded_main.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "net/http_client.h"
#include "server/sql/postgres_database.h"
#include "server/tarnwell_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

using tw::Json;

namespace {

// A full run sets up 20 × 10 = 200 accounts with two devices each, so 400 channels. It makes 200 ×
// 10 = 2,000 posts, and each goes to the 19 other devices of its group, which gives 38,000
// expected deliveries.
constexpr int kGroups = 20;
constexpr int kMembers = 10;
constexpr int kPostsPerMember = 10;
// Posts awaiting their answer, counted over the whole run and not per member or per node.
constexpr int kInFlight = 16;
// Bounds each HTTP request and also ends the waits for channels and for deliveries, so a run that
// stalls goes on to report itself incomplete instead of hanging.
constexpr int kDeadlineMs = 60'000;
constexpr int kAckEveryMs = 20; // each device acknowledges what came in since, in one request

// One logged-in session. A group holds them in pairs: index 2m comes from member m's registration,
// index 2m + 1 from the same member's later login.
struct Device {
    int node = 0; // the node its channel is open on
    std::string userId;
    std::string deviceId;
    std::string token;
    std::unique_ptr<QWebSocket> channel;
    // Ids pushed on the channel and not yet put in an acknowledgement. The list is emptied when
    // the request is sent, not when it is answered.
    std::vector<std::string> unacknowledged;
};

// Requests through the client's own HTTP client, which writes each request whole:
// Qt's access manager writes a body apart from its head and would add the
// server's delayed acknowledgement (~40 ms) to every post.
class Http {
public:
    explicit Http(quint16 port)
        : m_port(port) {}
    // Blocks in a nested event loop until the exchange ends, so other events of this thread still
    // run meanwhile. The result is null when there was no response, and a discarded value when the
    // body is not JSON.
    Json call(const std::string& method, const std::string& path, const std::optional<Json>& body,
              const std::string& token = {}) {
        const std::unique_ptr<tw::net::HttpExchange> exchange(send(method, path, body, token));
        // Checked first because a signal emitted before the connection below would be missed, and
        // the loop would then never quit.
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
        // An absent body stays nullopt, so a GET does not carry the JSON text null.
        tw::net::HttpRequest request{
            QByteArray::fromStdString(method),
            QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                     .arg(m_port)
                     .arg(QString::fromStdString(path))),
            {{"Content-Type", "application/json"}},
            body ? std::optional<QByteArray>(QByteArray::fromStdString(body->dump()))
                 : std::nullopt};
        // Registration and login pass no token, since it is their answer that supplies one.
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

// The scenario claims one generated key set for all its devices, so they are told apart by the ids
// the server hands out and not by their keys.
Json deviceClaim(const tw::crypto::DeviceKeys& keys) {
    return Json{{"name", "bench"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}};
}

// CPU time of the calling thread: on a shared machine the wall-clock rate moves
// with the neighbours, the server's own work per delivery much less.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The count runs from the thread's start, so one reading means little: subtract two taken on
    // the same thread. For example 1 s and 500,000,000 ns give 1,000 + 500 = 1,500 ms.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time of the database's own processes (every backend and background process
// the cluster lists), from /proc: the work a statement costs there is no less the
// server's than its own thread's. Nothing on SQLite, which runs in the thread.
double databaseCpuMs(const std::string& url) {
    if (url.empty()) {
        return 0;
    }
    tw::server::sql::PostgresDatabase db(url);
    // The pids are looked up in this machine's /proc, so the cluster must run on the same host and
    // in the same process namespace as the benchmark.
    tw::server::sql::Rows pid = db.query("SELECT pid FROM pg_stat_activity");
    // At 100 ticks a second a tick is 10 ms, so 250 ticks count as 2,500 ms.
    const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double ms = 0;
    while (pid.next()) {
        std::ifstream stat("/proc/" + std::to_string(pid.integer(0)) + "/stat");
        std::string line;
        std::getline(stat, line);
        // After the command's closing parenthesis: state, then fields 4 on; utime and
        // stime are the 14th and 15th.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        // Starting at 3 makes index the field's own number: for "42 (a b) S 1", the first word
        // read is S, field 3, and the next is field 4. Counting from the start of the line would
        // go wrong as soon as a command name holds a space.
        for (int index = 3; fields >> field; ++index) {
            if (index == 14 || index == 15) {
                ms += std::stod(field) * msPerTick;
            }
        }
    }
    return ms;
}

// Takes its own copy, so that sorting leaves the caller's samples in their order of arrival. No
// samples give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The position is rounded down, without interpolation: for 38,000 samples and p = 0.99, 0.99 ×
    // 37,999 = 37,619.01 selects index 37,619. A p from 0 to 1 stays within the vector.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// A node: one server on its own thread, as it would run in its own process.
struct Node {
    QThread thread;
    // Holds no data: it is the receiver that makes invokeMethod run the work on the node's thread.
    QObject context;
    std::unique_ptr<tw::server::TarnwellServer> server;
    quint16 port = 0;

    explicit Node(const tw::server::ServerConfig& config) {
        // Must come before the first onThread. While the context still belongs to the constructing
        // thread, a blocking queued call to it would wait for itself.
        context.moveToThread(&thread);
        thread.start();
        // The server is made on the thread that will run it, as Qt ties an object to the thread
        // that creates it. The call blocks, so port is set by the time the constructor returns.
        onThread([&] {
            server = std::make_unique<tw::server::TarnwellServer>(config);
            port = server->start();
        });
    }
    ~Node() {
        // The server also goes on its own thread, and while that thread's event loop still runs:
        // after quit() this blocking call would never be served.
        onThread([&] { server.reset(); });
        thread.quit();
        thread.wait();
    }
    template <typename Work>
    void onThread(Work&& work) {
        // Returns only once the work has run, which is why callers may capture their locals by
        // reference. Calling it from the node's own thread would deadlock.
        QMetaObject::invokeMethod(&context, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    }
    double cpuMs() {
        double ms = 0;
        // The clock reads the calling thread, so the reading has to be taken over there.
        onThread([&] { ms = threadCpuMs(); });
        return ms;
    }
};

// A database of its own for one run in the cluster at `clusterUrl`.
class BenchDatabase {
public:
    // The Id128 form is 32 hexadecimal digits without braces or hyphens, so the name needs no
    // quoting in SQL, and its 38 characters stay under PostgreSQL's limit of 63 bytes.
    explicit BenchDatabase(std::string clusterUrl)
        : m_clusterUrl(std::move(clusterUrl))
        , m_name("bench_" + QUuid::createUuid().toString(QUuid::Id128).toStdString()) {
        tw::server::sql::PostgresDatabase(m_clusterUrl).executeScript("CREATE DATABASE " + m_name);
    }
    ~BenchDatabase() {
        // An exception leaving a destructor would end the program, so a failed drop is only
        // reported, with the name needed to remove the database by hand.
        try {
            // Connects through the cluster's URL, as PostgreSQL refuses to drop the database a
            // session is connected to. FORCE ends sessions that are still open there, which would
            // otherwise make the drop fail.
            tw::server::sql::PostgresDatabase(m_clusterUrl)
                .executeScript("DROP DATABASE " + m_name + " WITH (FORCE)");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "database %s left behind: %s\n", m_name.c_str(), e.what());
        }
    }
    [[nodiscard]] std::string url() const {
        // Replaces everything after the last slash: a URL ending in /postgres becomes one ending
        // in /bench_ and the digits. The cluster URL must therefore end with a database name, and
        // parameters after that name are not carried over.
        return m_clusterUrl.substr(0, m_clusterUrl.rfind('/') + 1) + m_name;
    }

private:
    std::string m_clusterUrl;
    std::string m_name;
};

// Filled by position by the callers, as in {url, 2, 1000, 400}, so reordering the fields would
// silently change what they ask for.
struct Scenario {
    std::string databaseUrl; // empty: SQLite
    int nodes = 1;
    int deliveriesPerSecond = 0; // 0: as fast as the server goes
    std::size_t maxPosts = 0;    // 0: every member posts kPostsPerMember times
    bool metrics = false;        // the figures served, as a scraper would have them
};

struct Result {
    // True only when the count pushed equals the count expected; a surplus fails as well as a
    // shortfall.
    bool complete = false;
    double deliveriesPerSecond = 0;
    double serverCpuUsPerDelivery = 0;
    double databaseCpuUsPerDelivery = 0; // PostgreSQL's processes; 0 on SQLite
    double clientCpuUsPerDelivery = 0;
    // One sample for each pushed delivery whose message id this run posted.
    std::vector<double> latenciesMs;
    std::vector<double> crossNodeLatenciesMs;
};

// Starts the nodes, creates the accounts and groups through HTTP, opens the channels, then posts
// and waits for the pushes. All the client's work runs in the event loop of the calling thread, so
// the counters shared by the handlers need no lock; the nodes have their own threads.
Result runScenario(const Scenario& scenario) {
    // Declared before the nodes, so it is removed only after their servers are gone.
    QTemporaryDir folder;
    tw::server::ServerConfig config;
    // Port 0 lets the system choose a free one, so several nodes can start from the same
    // configuration.
    config.port = 0;
    config.dataFolder = folder.path();
    config.databaseUrl = scenario.databaseUrl;
    config.passwordCost = tw::server::PasswordCost::minimal(); // setup speed only
    // The setup asks for a payment once and then reads the new community at once, without waiting.
    config.paymentDelayMs = 0;
    // The fan-out is measured, not the posting limits: 200 members post at once.
    config.limits.postsPerSecond = 1e5;
    config.limits.postBurst = 100000;
    if (scenario.metrics) {
        // The run sends this listener no request, so comparing runs shows what having it on costs,
        // not what a scrape costs.
        config.metricsListen = tw::server::ListenAddress{QHostAddress::LocalHost, 0};
    }
    std::vector<std::unique_ptr<Node>> nodes;
    nodes.reserve(static_cast<std::size_t>(scenario.nodes));
    for (int n = 0; n < scenario.nodes; ++n) {
        nodes.push_back(std::make_unique<Node>(config));
    }

    // Reset by hand before the end: their destructors end what is still in flight,
    // whose completions use the locals below.
    std::vector<std::unique_ptr<Http>> clients;
    clients.reserve(nodes.size());
    for (const auto& node : nodes) {
        clients.push_back(std::make_unique<Http>(node->port));
    }
    // The whole setup goes through the first node, even for devices whose channel will be on the
    // second, as both share the database. The reference ends with clients.clear().
    Http& http = *clients[0];
    // Makes pump() do nothing once teardown begins: destroying the clients completes exchanges,
    // and those completions call it.
    bool stopping = false;
    std::vector<std::vector<Device>> groups(kGroups);
    std::vector<std::string> groupIds;
    const auto keys = tw::crypto::generateDeviceKeys();
    for (int g = 0; g < kGroups; ++g) {
        std::string adminToken;
        std::string groupId;
        // Member 0 pays for the community and creates the group, so it must come first; the others
        // need its token and the group's id to join.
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
                // The size before the push is the new device's index. With two nodes, registration
                // devices go to node 0 and login devices to node 1, so each group is split ten and
                // ten.
                const int node = static_cast<int>(groups[g].size()) % scenario.nodes;
                groups[g].push_back(
                    Device{node, (*auth)["userId"], (*auth)["deviceId"], (*auth)["token"], {}, {}});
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
                // This account has just paid for its first community, so the first entry is the
                // one wanted.
                const std::string communityId = home["communities"][0]["id"];
                groupId = http.call("POST", "/v1/communities/" + communityId + "/groups",
                                    Json{{"name", "Groupe " + std::to_string(g)}}, token)["id"];
                continue;
            }
            const Json code =
                http.call("POST", "/v1/groups/" + groupId + "/code", std::nullopt, adminToken);
            http.call("POST", "/v1/join", Json{{"code", code["code"]}}, token);
            // Each request is decided before the next member joins, so the only one pending is at
            // index 0.
            const Json requests =
                http.call("GET", "/v1/groups/" + groupId + "/requests", std::nullopt, adminToken);
            http.call("POST",
                      "/v1/join-requests/" + requests[0]["id"].get<std::string>() + "/decide",
                      Json{{"approve", true}}, adminToken);
        }
        groupIds.push_back(groupId);
    }

    // Every device online.
    struct Posted {
        qint64 at; // ns
        int node;
    };
    std::map<std::string, Posted> postedAt; // message id → when and where it was posted
    Result result;
    long long pushed = 0;
    QElapsedTimer clock;
    clock.start();
    int ready = 0;
    for (auto& members : groups) {
        for (Device& device : members) {
            device.channel = std::make_unique<QWebSocket>();
            QWebSocket* socket = device.channel.get();
            const std::string token = device.token;
            // The hello can be sent only once the socket is connected. The token is copied into
            // the handler, which runs long after this turn of the loop.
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
                            const double ms =
                                static_cast<double>(clock.nsecsElapsed() - it->second.at) / 1e6;
                            result.latenciesMs.push_back(ms);
                            // The node that took the post differs from the one holding this
                            // channel. With a single node this never holds, and the cross-node
                            // list stays empty.
                            if (it->second.node != device.node) {
                                result.crossNodeLatenciesMs.push_back(ms);
                            }
                        }
                    }
                });
            socket->open(
                QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(nodes[device.node]->port)));
        }
    }
    const int devices = kGroups * kMembers * 2;
    // The same loop and poll timer serve the three waits in turn; only the condition that the
    // timer checks is exchanged between them.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready == devices) {
            wait.quit();
        }
    });
    poll.start(10);
    // Reaching the deadline does not abort the run: posting starts with the channels that are
    // ready.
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
                // m * 2 is the member's registration device: member 3 posts from index 6, and its
                // device at index 7 only receives.
                posts.push_back({g, m * 2});
            }
        }
    }
    // A round is 200 posts, so a limit of 400 keeps the first two rounds, with every member still
    // posting equally often.
    if (scenario.maxPosts > 0 && posts.size() > scenario.maxPosts) {
        posts.resize(scenario.maxPosts);
    }
    // The sending device gets no copy but the member's other device does, hence 19 per post: 2,000
    // posts make 38,000.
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
                // Goes to the node that holds the device's channel, while posts alternate between
                // the nodes.
                tw::net::HttpExchange* exchange = clients[device.node]->send(
                    "POST", "/v1/inbox/ack", Json{{"ids", device.unacknowledged}}, device.token);
                // Cleared on sending, so that the next tick does not send the same ids again while
                // this request is under way.
                device.unacknowledged.clear();
                ++acksInFlight;
                // The exchange is captured by value, as the pointer is local to the loop. The rest
                // is captured by reference, so the handler must not run after this function
                // returns.
                QObject::connect(exchange, &tw::net::HttpExchange::done, [&, exchange] {
                    // Deferred, because the exchange is still emitting the signal that this
                    // handler answers.
                    exchange->deleteLater();
                    --acksInFlight;
                });
            }
        }
    };
    QTimer acknowledge;
    QObject::connect(&acknowledge, &QTimer::timeout, flushAcknowledgements);
    acknowledge.start(kAckEveryMs);
    // Paced: one post at each tick, so that the deliveries keep to the rate asked.
    const int fanOut = kMembers * 2 - 1;
    QTimer pace;
    // Posts that may start now. Unpaced, it stays at the maximum and is not counted down; paced,
    // it starts at 0 and each tick adds one.
    int allowed = scenario.deliveriesPerSecond > 0 ? 0 : std::numeric_limits<int>::max();
    // A std::function, because the completion handler inside has to name pump in order to call it
    // again.
    std::function<void()> pump = [&] {
        // In a paced run, ticks that pass while 16 posts are in flight pile up in allowed and are
        // made good as slots free up, so a slow moment does not lower the total.
        while (!stopping && inFlight < kInFlight && nextPost < posts.size() && allowed > 0) {
            if (scenario.deliveriesPerSecond > 0) {
                --allowed;
            }
            // Read before nextPost advances, so the node follows the post's own index: with two
            // nodes, even posts go to the first and odd ones to the second.
            const int node = static_cast<int>(nextPost % nodes.size());
            const Post post = posts[nextPost++];
            const Device& sender = groups[post.group][post.sender];
            Json keys = Json::object();
            for (const Device& d : groups[post.group]) {
                // One entry for each recipient, 19 in all; the posting device is left out, as it
                // is from the expected count.
                if (d.deviceId != sender.deviceId) {
                    keys[d.deviceId] = tw::crypto::toBase64(QByteArray(80, 'k'));
                }
            }
            const std::string id = tw::crypto::newMessageId();
            // Noted before sending, because a push may arrive before the post itself is answered
            // and would otherwise find no start time.
            postedAt[id] = Posted{clock.nsecsElapsed(), node};
            tw::net::HttpExchange* exchange = clients[static_cast<std::size_t>(node)]->send(
                "POST", "/v1/groups/" + groupIds[post.group] + "/messages",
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
                // The freed slot is refilled at once, which keeps up to 16 posts in flight until
                // the list runs out.
                pump();
            });
        }
    };
    if (scenario.deliveriesPerSecond > 0) {
        QObject::connect(&pace, &QTimer::timeout, [&] {
            ++allowed;
            pump();
        });
        // A post makes 19 deliveries, so at 1,000 a second the tick is 1000 × 19 / 1000 = 19 ms.
        // The minimum of 1 keeps rates above 19,000 from rounding down to a timer of 0 ms.
        pace.start(std::max(1, 1000 * fanOut / scenario.deliveriesPerSecond));
    }
    const auto serverCpuMs = [&] {
        double ms = 0;
        for (const auto& node : nodes) {
            ms += node->cpuMs();
        }
        return ms;
    };
    // The baselines are taken after the setup and the connections, so these do not count in the
    // cost per delivery.
    const double serverCpuAtStart = serverCpuMs();
    const double databaseCpuAtStart = databaseCpuMs(scenario.databaseUrl);
    // Read after the database's figure here and before it at the end, so the query and the reading
    // of /proc, which run on this thread, are not charged to the client.
    const double clientCpuAtStart = threadCpuMs();
    const qint64 start = clock.nsecsElapsed();
    pump();
    // The first condition still holds, as every device is ready; left connected, it would quit the
    // next wait at its first tick.
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pushed >= expected) {
            wait.quit();
        }
    });
    // Ends the wait if pushes go missing; the rates are then worked out from what did arrive.
    QTimer::singleShot(kDeadlineMs, &wait, &QEventLoop::quit);
    wait.exec();
    // The end is noticed by a 10 ms poll, so the time can run slightly past the last push.
    const double seconds = static_cast<double>(clock.nsecsElapsed() - start) / 1e9;
    const double serverCpuUsed = serverCpuMs() - serverCpuAtStart;
    const double clientCpuUsed = threadCpuMs() - clientCpuAtStart;
    const double databaseCpuUsed = databaseCpuMs(scenario.databaseUrl) - databaseCpuAtStart;

    // The last acknowledgements, then nothing more is sent.
    acknowledge.stop();
    // Sends what came in since the timer's last tick, so that the rows counted below are not
    // merely ones whose acknowledgement had yet to leave.
    flushAcknowledgements();
    QObject::disconnect(&poll, nullptr, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (acksInFlight == 0) {
            wait.quit();
        }
    });
    QTimer::singleShot(10'000, &wait, &QEventLoop::quit);
    wait.exec();
    // Must precede clients.clear(), whose completions would otherwise start new posts.
    stopping = true;
    pace.stop();
    clients.clear();
    long long queued = 0;
    // Asked on the node's own thread, where its server lives. One node is enough, since two would
    // share the database.
    nodes[0]->onThread([&] {
        queued = nodes[0]
                     ->server->core()
                     .db()
                     .firstInteger("SELECT count(*) FROM deliveries")
                     .value_or(0);
    });

    for (auto& members : groups) {
        for (Device& device : members) {
            device.channel->abort();
        }
    }
    // The servers stop here, while the data folder still exists and before the caller drops the
    // database.
    nodes.clear();

    std::printf("  %s, %d node(s): %zu posts, %lld of %lld deliveries pushed in %.2f s to %d"
                " devices, %lld left unacknowledged\n",
                scenario.databaseUrl.empty() ? "SQLite" : "PostgreSQL", scenario.nodes,
                posts.size(), pushed, expected, seconds, devices, queued);
    result.complete = pushed == expected;
    result.deliveriesPerSecond = static_cast<double>(pushed) / seconds;
    // Milliseconds × 1e3 are microseconds: 1,900 ms over 38,000 deliveries is 50 µs each. Dividing
    // by at least 1 keeps a run without any push from dividing by zero.
    result.serverCpuUsPerDelivery =
        serverCpuUsed * 1e3 / static_cast<double>(std::max(pushed, 1LL));
    result.clientCpuUsPerDelivery =
        clientCpuUsed * 1e3 / static_cast<double>(std::max(pushed, 1LL));
    result.databaseCpuUsPerDelivery =
        databaseCpuUsed * 1e3 / static_cast<double>(std::max(pushed, 1LL));
    return result;
}

// The median time of a load balancer's GET /ready, seen from the balancer: one
// keep-alive connection, a thousand probes after a hundred to warm up.
double readyProbeUs(const std::string& databaseUrl) {
    QTemporaryDir folder;
    tw::server::ServerConfig config;
    config.port = 0;
    config.dataFolder = folder.path();
    config.databaseUrl = databaseUrl;
    Node node(config);
    Http http(node.port);
    std::vector<double> probes;
    for (int i = 0; i < 1100; ++i) {
        // A fresh clock for each probe; the time covers the request, the answer and its parsing.
        QElapsedTimer clock;
        clock.start();
        const Json answer = http.call("GET", "/ready", std::nullopt);
        if (i >= 100) {
            probes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
        }
        // Any other answer ends the measurement, and the figure is then 0.
        if (answer.value("status", "") != "ready") {
            std::printf("  /ready answered %s\n", answer.dump().c_str());
            return 0;
        }
    }
    std::sort(probes.begin(), probes.end());
    // Of 1,000 sorted probes this is index 500, the upper of the two in the middle.
    return probes[probes.size() / 2];
}

} // namespace

// The exit status is 0 only if every scenario that it keeps a full result for pushed exactly what
// was expected; a failed one still prints its figures.
static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string cluster;
    // Stops one short of the end, so a --database without a value is ignored; if it is given
    // twice, the last one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--database") {
            cluster = argv[i + 1];
        }
    }
    const Result sqlite = runScenario({});
    std::printf("figure server_deliveries_per_s %.0f\n", sqlite.deliveriesPerSecond);
    std::printf("figure server_cpu_us_per_delivery %.1f\n", sqlite.serverCpuUsPerDelivery);
    std::printf("figure bench_client_cpu_us_per_delivery %.1f\n", sqlite.clientCpuUsPerDelivery);
    std::printf("figure server_push_latency_p50_ms %.2f\n", percentile(sqlite.latenciesMs, 0.50));
    std::printf("figure server_push_latency_p99_ms %.2f\n", percentile(sqlite.latenciesMs, 0.99));
    std::printf("figure ready_probe_us %.0f\n", readyProbeUs({}));
    // Alternated, the best of three each, so that the machine's drift falls on both.
    double withoutMetrics = sqlite.deliveriesPerSecond;
    double withMetrics = 0;
    for (int i = 0; i < 3; ++i) {
        withMetrics = std::max(withMetrics, runScenario({{}, 1, 0, 0, true}).deliveriesPerSecond);
        // The SQLite run above is already the first without metrics, so two more make three of
        // each, in the order off, on, off, on, off, on.
        if (i < 2) {
            withoutMetrics = std::max(withoutMetrics, runScenario({}).deliveriesPerSecond);
        }
    }
    std::printf("figure server_metrics_on_vs_off_ratio %.3f\n", withMetrics / withoutMetrics);
    if (cluster.empty()) {
        std::printf("(no --database: PostgreSQL and two nodes not measured)\n");
        return sqlite.complete ? 0 : 1;
    }

    // Declared outside the blocks below, as the figures are printed after the databases are
    // dropped.
    Result postgres;
    Result twoNodes;
    Result paced;
    {
        // Each block has its own database, dropped at its closing brace once the scenario's
        // servers are gone, so no run finds the rows of another.
        const BenchDatabase db(cluster);
        postgres = runScenario({db.url(), 1, 0});
    }
    {
        const BenchDatabase db(cluster);
        std::printf("figure pg_ready_probe_us %.0f\n", readyProbeUs(db.url()));
    }
    {
        const BenchDatabase db(cluster);
        twoNodes = runScenario({db.url(), 2, 0});
    }
    {
        const BenchDatabase db(cluster);
        // 400 posts × 19 = 7,600 deliveries, at 1,000 a second.
        paced = runScenario({db.url(), 2, 1000, 400}); // about eight seconds
    }
    std::printf("figure pg_deliveries_per_s %.0f\n", postgres.deliveriesPerSecond);
    std::printf("figure pg_server_cpu_us_per_delivery %.1f\n", postgres.serverCpuUsPerDelivery);
    std::printf("figure pg_database_cpu_us_per_delivery %.1f\n", postgres.databaseCpuUsPerDelivery);
    // What a delivery costs the machine in all: the server's thread and the database's.
    std::printf("figure pg_vs_sqlite_cpu_per_delivery %.2f\n",
                (postgres.serverCpuUsPerDelivery + postgres.databaseCpuUsPerDelivery) /
                    sqlite.serverCpuUsPerDelivery);
    std::printf("figure pg_vs_sqlite_deliveries_ratio %.2f\n",
                postgres.deliveriesPerSecond / sqlite.deliveriesPerSecond);
    std::printf("figure two_nodes_deliveries_per_s %.0f\n", twoNodes.deliveriesPerSecond);
    std::printf("figure two_nodes_vs_one_ratio %.2f\n",
                twoNodes.deliveriesPerSecond / postgres.deliveriesPerSecond);
    std::printf("figure cross_node_push_p50_ms %.2f\n",
                percentile(paced.crossNodeLatenciesMs, 0.50));
    std::printf("figure cross_node_push_p99_ms %.2f\n",
                percentile(paced.crossNodeLatenciesMs, 0.99));
    return sqlite.complete && postgres.complete && twoNodes.complete && paced.complete ? 0 : 1;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
