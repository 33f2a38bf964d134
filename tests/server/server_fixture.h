#pragma once

// A reference server on a random loopback port with a fresh data folder, and
// small synchronous HTTP and WebSocket clients to talk to it.

#include "common/wait_until.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "query_plans.h"
#include "server/tarnwell_server.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace tw::test {

// clang-tidy 14 finds a possible throw inside the JSON library through this
// struct's implicit members; in a test fixture it could only end the test.
struct Response { // NOLINT(bugprone-exception-escape)
    int status = 0;
    Json body;
    QByteArray retryAfter; // the header, when given
};

struct TestUser {
    std::string username;
    std::string token;
    std::string userId;
    std::string deviceId;
    crypto::DeviceKeys keys;
};

class RealtimeClient {
public:
    explicit RealtimeClient(quint16 port);
    void send(const Json& message);
    void sendText(const std::string& text);
    void hello(const std::string& token);
    // The next received message of this type (skipping others), or nothing by the deadline.
    std::optional<Json> next(const std::string& type, int timeoutMs = 5000);
    // Whether no message of this type arrives within the window.
    bool quiet(const std::string& type, int windowMs = 200);
    bool waitClosed(int timeoutMs = 5000);
    [[nodiscard]] int closeCode() const { return m_closeCode; }
    [[nodiscard]] bool isOpen() const { return m_open; }

private:
    QWebSocket m_socket;
    std::deque<Json> m_received;
    bool m_open = false;
    bool m_closed = false;
    int m_closeCode = 0;
};

// A database of its own for one test in the PostgreSQL cluster of the test run,
// dropped at the end. The run's cluster address is in the file TW_TEST_POSTGRES
// names (scripts/pg-cluster writes it); without it the tests use SQLite.
class ThrowawayDatabase {
public:
    // Nothing when the tests run on SQLite.
    static std::unique_ptr<ThrowawayDatabase> forThisRun();
    explicit ThrowawayDatabase(const std::string& clusterUrl);
    ~ThrowawayDatabase();
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    [[nodiscard]] const std::string& url() const { return m_url; }

private:
    std::string m_clusterUrl;
    std::string m_name;
    std::string m_url;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void startServer();
    // Checks the statements the server ran, then ends it.
    void stopServer();
    void restartServer();
    // Deliveries waiting on the server for the devices of this user.
    long long queuedFor(const std::string& username);
    // Every statement this test made the server run uses an index, but the few that
    // read a whole table by design.
    void expectNoTableScans();

    Response call(const std::string& method, const std::string& path,
                  const std::optional<Json>& body = std::nullopt, const std::string& token = {});
    Response raw(const std::string& method, const std::string& path, const QByteArray& body,
                 const std::string& token = {});

    TestUser registerUser(const std::string& username);
    // Another device of the same account.
    TestUser secondDevice(const TestUser& user);
    // A paid community created by `admin`; returns its id and the ids of its groups by kind.
    struct Community {
        std::string id;
        std::string announcements;
        std::string house;
    };
    Community buyCommunity(const TestUser& admin, const std::string& name = "Réseau du Zou");
    std::string createGroup(const TestUser& admin, const std::string& communityId,
                            const std::string& name = "Achats groupés");
    // Code, join request and approval by `admin`.
    void addToGroup(const TestUser& admin, const std::string& groupId, const TestUser& user);
    // The set-up of most tests: `admin` buys a community and makes a group of it
    // ("Achats groupés") with these members.
    struct SharedGroup {
        Community community;
        std::string id;
    };
    SharedGroup groupWith(const TestUser& admin,
                          std::initializer_list<std::reference_wrapper<const TestUser>> members);
    // A post whose keys name exactly these devices.
    Response post(const TestUser& sender, const std::string& groupId,
                  const std::vector<std::string>& deviceIds,
                  const std::optional<std::string>& toUserId = std::nullopt,
                  const std::string& kind = "message",
                  const std::string& id = crypto::newMessageId());

    server::ServerConfig config;
    std::unique_ptr<QTemporaryDir> dataFolder;
    // Under TW_TEST_POSTGRES, the test's own database in the run's cluster.
    std::unique_ptr<ThrowawayDatabase> postgres;
    std::unique_ptr<server::TarnwellServer> server;
    std::unique_ptr<QueryPlanRecorder> plans;
    // Where `call` and `raw` send requests when not to `port` (another node).
    quint16 callsGoTo = 0;
    // Sent with every request of `call` and `raw`.
    std::vector<std::pair<QByteArray, QByteArray>> requestHeaders;
    quint16 port = 0;
    QNetworkAccessManager network;
};

} // namespace tw::test
