/*
 * Gives the server tests a running server, clients to reach it and shortcuts to build accounts,
 * communities and groups. Each test gets its own data folder and, when TW_TEST_POSTGRES is set,
 * its own PostgreSQL database; otherwise the server runs on SQLite and its query plans are checked
 * at every stop. The shortcuts go through the public HTTP API, so they pass the same checks as a
 * real client. Server and clients depend on the Qt event loop, so waits go through waitUntil and
 * never block the thread outright. Teardown order matters: plans, then server, then database.
 */
#include "server_fixture.h"

#include "crypto/encoding.h"
#include "server/sql/postgres_database.h"
#include "server/sql/sqlite_database.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

namespace tw::test {

// The handlers are connected before the socket opens so that no event is missed. The wait ends on
// a connection or on a close, so a test that needs the channel open has to check isOpen().
RealtimeClient::RealtimeClient(quint16 port) {
    QObject::connect(&m_socket, &QWebSocket::connected, [this] { m_open = true; });
    QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
        m_closed = true;
        m_closeCode = static_cast<int>(m_socket.closeCode());
    });
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
        // Parsing throws on text that is not JSON: the server is expected to send nothing else.
        m_received.push_back(Json::parse(text.toStdString()));
    });
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(port)));
    waitUntil([this] { return m_open || m_closed; });
}

void RealtimeClient::send(const Json& message) {
    m_socket.sendTextMessage(QString::fromStdString(message.dump()));
}

void RealtimeClient::sendText(const std::string& text) {
    m_socket.sendTextMessage(QString::fromStdString(text));
}

void RealtimeClient::hello(const std::string& token) {
    send(Json{{"type", "hello"}, {"token", token}});
}

// Takes messages from the front of the queue and drops those of other types. With "changed",
// "delivery", "signal" queued, next("signal") returns the third and the first two are lost to
// later calls. Returns nullopt on timeout or when the channel closes.
std::optional<Json> RealtimeClient::next(const std::string& type, int timeoutMs) {
    std::optional<Json> found;
    waitUntil(
        [&] {
            while (!m_received.empty()) {
                Json message = std::move(m_received.front());
                m_received.pop_front();
                if (message.value("type", "") == type) {
                    found = std::move(message);
                    return true;
                }
            }
            // Tested only once the queue is empty, so messages that arrived before the close are
            // still returned.
            return m_closed;
        },
        timeoutMs);
    return found;
}

// Waits the whole window when nothing comes, and uses up the queue as next() does. A closed
// channel counts as quiet, so a test that cares must also check isOpen().
bool RealtimeClient::quiet(const std::string& type, int windowMs) {
    return !next(type, windowMs).has_value();
}

bool RealtimeClient::waitClosed(int timeoutMs) {
    return waitUntil([this] { return m_closed; }, timeoutMs);
}

// The variable holds the path of a file that contains the cluster's URL, not the URL itself. Unset
// or empty means SQLite, told by a null pointer. A path that cannot be read throws, so that a run
// meant for PostgreSQL does not quietly pass on SQLite.
std::unique_ptr<ThrowawayDatabase> ThrowawayDatabase::forThisRun() {
    const QString file = qEnvironmentVariable("TW_TEST_POSTGRES");
    if (file.isEmpty()) {
        return nullptr;
    }
    QFile url(file);
    if (!url.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no cluster address in " + file.toStdString());
    }
    return std::make_unique<ThrowawayDatabase>(url.readAll().trimmed().toStdString());
}

// CREATE DATABASE takes no bound parameters, so the name goes into the text. It is "t_" and 32
// hexadecimal digits, a plain identifier that needs no quotes and differs for each test. The
// cluster URL has to end with a database name: what follows its last slash is replaced by the new
// one.
ThrowawayDatabase::ThrowawayDatabase(const std::string& clusterUrl)
    : m_clusterUrl(clusterUrl)
    , m_name("t_" + QUuid::createUuid().toString(QUuid::Id128).toStdString()) {
    server::sql::PostgresDatabase(m_clusterUrl).executeScript("CREATE DATABASE " + m_name);
    m_url = m_clusterUrl.substr(0, m_clusterUrl.rfind('/') + 1) + m_name;
}

// Connects to the cluster's own database, since PostgreSQL refuses to drop the one a session is
// using. FORCE ends sessions still open on it. An exception leaving a destructor would end the
// whole test program, so a failure is reported to the test instead.
ThrowawayDatabase::~ThrowawayDatabase() {
    try {
        server::sql::PostgresDatabase(m_clusterUrl)
            .executeScript("DROP DATABASE " + m_name + " WITH (FORCE)");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

void ServerTest::SetUp() {
    config.listen = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port; startServer() reads the real one from start().
    config.port = 0;
    config.passwordCost = server::PasswordCost::minimal();
    // buyCommunity() reads the payment back right after making it and expects it settled, so there
    // can be no delay.
    config.paymentDelayMs = 0;
    dataFolder = std::make_unique<QTemporaryDir>();
    config.dataFolder = dataFolder->path();
    postgres = ThrowawayDatabase::forThisRun();
    if (postgres) {
        config.databaseUrl = postgres->url();
    }
    startServer();
}

// The server goes first, so that it no longer uses the database when that is dropped.
void ServerTest::TearDown() {
    stopServer();
    postgres.reset();
}

// Also works when nothing is running, which startServer() relies on. Checking here means that each
// run of the server has its statements examined, even when a test restarts it several times.
void ServerTest::stopServer() {
    expectNoTableScans();
    plans.reset(); // while the database it watches is still open
    server.reset();
}

// The recorder is attached between construction and start(), so the statements of start() are
// recorded too. On PostgreSQL the cast gives null, plans stays empty and the scan check does
// nothing.
void ServerTest::startServer() {
    stopServer();
    server = std::make_unique<server::TarnwellServer>(config);
    // SQLite tells its plans; the indexes are the same on PostgreSQL.
    if (auto* sqlite = dynamic_cast<server::sql::SqliteDatabase*>(&server->core().db())) {
        plans = std::make_unique<QueryPlanRecorder>(sqlite->handle().getHandle());
    }
    port = server->start();
}

// Counts over all the user's devices. It uses the server's own database object, the one whose
// handle is traced, so on SQLite this query must not scan a table either.
long long ServerTest::queuedFor(const std::string& username) {
    return server->core()
        .db()
        .firstInteger("SELECT count(*) FROM deliveries d JOIN devices v ON v.id = d.device_id"
                      " JOIN users u ON u.id = v.user_id WHERE u.username = ?",
                      {username})
        .value_or(0);
}

void ServerTest::expectNoTableScans() {
    if (!plans) {
        return;
    }
    // The super-administrator's overview lists and counts everything; the hourly
    // purge reads the queue whole rather than have every delivery pay for an index.
    static const std::set<std::string> wholeTableReads{
        "DELETE FROM deliveries WHERE created_at <= ?",
        "SELECT count(*) FROM devices WHERE revoked_at IS NULL",
        "SELECT count(*) FROM deliveries",
        "SELECT id, display_name, username, status,",
        "SELECT c.id, c.name, c.origin,",
        // Events between nodes too big for a notice: a handful of rows at most.
        "DELETE FROM relayed_events WHERE created_at <= ?",
    };
    // Failures are added without stopping, so one run lists every offending statement.
    for (const std::string& scan : plans->scans(wholeTableReads)) {
        ADD_FAILURE() << "table scan: " << scan;
    }
}

// The data folder and database stay the same, so accounts and sessions made before the restart
// remain.
void ServerTest::restartServer() {
    stopServer();
    config.port = port; // the same address, as clients know it
    startServer();
}

// Sends one request and waits for its answer. callsGoTo, when not zero, replaces the port, which
// lets a test address another server. The path is inserted last, so a percent sign in it is not
// taken for a placeholder.
Response ServerTest::raw(const std::string& method, const std::string& path, const QByteArray& body,
                         const std::string& token) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                                     .arg(callsGoTo ? callsGoTo : port)
                                     .arg(QString::fromStdString(path))));
    if (!token.empty()) {
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    }
    // Null and empty differ here: call() passes a null array when there is no body, and only then
    // is the content type left out.
    if (!body.isNull()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    // Set last, so a test's own headers replace the ones above when the names match.
    for (const auto& [name, value] : requestHeaders) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply =
        network.sendCustomRequest(request, QByteArray::fromStdString(method), body);
    waitUntil([reply] { return reply->isFinished(); }, 10000);
    Response response;
    // Without an HTTP answer within ten seconds the attribute is missing and the status reads 0,
    // which fails any comparison with a real code.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.retryAfter = reply->rawHeader("Retry-After");
    const QByteArray data = reply->readAll();
    // With exceptions off, an empty or non-JSON body becomes a discarded value, and the test can
    // still look at the status.
    response.body = Json::parse(data.toStdString(), nullptr, false);
    reply->deleteLater();
    return response;
}

Response ServerTest::call(const std::string& method, const std::string& path,
                          const std::optional<Json>& body, const std::string& token) {
    return raw(method, path, body ? QByteArray::fromStdString(body->dump()) : QByteArray(), token);
}

// The key pairs are made here and only their public halves are sent. If registration fails, the
// test is marked failed and the ids stay empty. secondDevice() signs in with this same password.
TestUser ServerTest::registerUser(const std::string& username) {
    TestUser user{username, {}, {}, {}, crypto::generateDeviceKeys()};
    const Response response =
        call("POST", "/v1/auth/register",
             Json{{"username", username},
                  {"displayName", "Nom de " + username},
                  {"password", "motdepasse-solide"},
                  {"acceptCgu", true},
                  {"cguVersion", "2026-11-23"},
                  {"device",
                   {{"name", "PC"}, {"signPk", user.keys.signPk}, {"boxPk", user.keys.boxPk}}}});
    EXPECT_EQ(response.status, 201) << response.body.dump();
    user.token = response.body.value("token", "");
    user.userId = response.body.value("userId", "");
    user.deviceId = response.body.value("deviceId", "");
    return user;
}

// Signs in with new keys and no deviceId, which gives the same account a device and token of its
// own.
TestUser ServerTest::secondDevice(const TestUser& user) {
    TestUser other{user.username, {}, user.userId, {}, crypto::generateDeviceKeys()};
    const Response response = call(
        "POST", "/v1/auth/login",
        Json{{"username", user.username},
             {"password", "motdepasse-solide"},
             {"device",
              {{"name", "Portable"}, {"signPk", other.keys.signPk}, {"boxPk", other.keys.boxPk}}}});
    EXPECT_EQ(response.status, 200) << response.body.dump();
    other.token = response.body.value("token", "");
    other.deviceId = response.body.value("deviceId", "");
    return other;
}

ServerTest::Community ServerTest::buyCommunity(const TestUser& admin, const std::string& name) {
    const Response payment = call("POST", "/v1/payments/community",
                                  Json{{"communityName", name},
                                       {"orgName", "Entreprise de " + admin.username},
                                       {"network", "MTN"},
                                       {"phone", "01 97 00 00 00"}},
                                  admin.token);
    EXPECT_EQ(payment.status, 201) << payment.body.dump();
    const Response settled =
        call("GET", "/v1/payments/" + payment.body.value("id", ""), std::nullopt, admin.token);
    EXPECT_EQ(settled.body.value("status", ""), "successful") << settled.body.dump();

    // Looks the community up by name in the buyer's home, so an admin who buys twice in one test
    // needs two different names.
    const Response home = call("GET", "/v1/home", std::nullopt, admin.token);
    Community community;
    for (const Json& c : home.body["communities"]) {
        if (c["name"] == name) {
            community.id = c["id"];
            // Every group that is not "annonces" is assigned to house. This holds because the
            // community is read right after its purchase, before createGroup() adds others.
            for (const Json& g : c["groups"]) {
                (g["kind"] == "annonces" ? community.announcements : community.house) = g["id"];
            }
        }
    }
    EXPECT_FALSE(community.id.empty());
    return community;
}

std::string ServerTest::createGroup(const TestUser& admin, const std::string& communityId,
                                    const std::string& name) {
    const Response created = call("POST", "/v1/communities/" + communityId + "/groups",
                                  Json{{"name", name}}, admin.token);
    EXPECT_EQ(created.status, 201) << created.body.dump();
    return created.body.value("id", "");
}

ServerTest::SharedGroup
ServerTest::groupWith(const TestUser& admin,
                      std::initializer_list<std::reference_wrapper<const TestUser>> members) {
    SharedGroup shared{buyCommunity(admin), {}};
    shared.id = createGroup(admin, shared.community.id);
    for (const TestUser& member : members) {
        addToGroup(admin, shared.id, member);
    }
    return shared;
}

// Follows the whole joining path: the admin gets a code, the user joins with it, and the admin
// approves the request this creates. An ASSERT that fails here leaves only this function; the
// calling test goes on, already marked failed.
void ServerTest::addToGroup(const TestUser& admin, const std::string& groupId,
                            const TestUser& user) {
    const Response code =
        call("POST", "/v1/groups/" + groupId + "/code", std::nullopt, admin.token);
    ASSERT_EQ(code.status, 200) << code.body.dump();
    const Response joined = call("POST", "/v1/join", Json{{"code", code.body["code"]}}, user.token);
    ASSERT_EQ(joined.status, 200) << joined.body.dump();
    const Response requests =
        call("GET", "/v1/groups/" + groupId + "/requests", std::nullopt, admin.token);
    ASSERT_EQ(requests.status, 200);
    // Other requests may be pending on the group, so the right one is found by username.
    for (const Json& request : requests.body) {
        if (request["user"]["username"] == user.username) {
            const Response decided =
                call("POST", "/v1/join-requests/" + request["id"].get<std::string>() + "/decide",
                     Json{{"approve", true}}, admin.token);
            ASSERT_EQ(decided.status, 200) << decided.body.dump();
            return;
        }
    }
    FAIL() << "no join request from " << user.username;
}

// Nonce, ciphertext, signature and keys are filler bytes in base64, so these messages test storage
// and delivery, not decryption. A device id given twice yields one key.
Response ServerTest::post(const TestUser& sender, const std::string& groupId,
                          const std::vector<std::string>& deviceIds,
                          const std::optional<std::string>& toUserId, const std::string& kind,
                          const std::string& id) {
    // Starts as an object so that an empty device list is sent as {} and not as null.
    Json keys = Json::object();
    for (const std::string& deviceId : deviceIds) {
        keys[deviceId] = crypto::toBase64(QByteArray(80, 'k'));
    }
    Json body{{"id", id},
              {"groupId", groupId},
              {"senderDeviceId", sender.deviceId},
              {"nonce", crypto::toBase64(QByteArray(24, 'n'))},
              {"ciphertext", crypto::toBase64(QByteArray("chiffré"))},
              {"signature", crypto::toBase64(QByteArray(64, 's'))},
              {"keys", keys},
              {"kind", kind}};
    if (toUserId) {
        body["toUserId"] = *toUserId;
    }
    return call("POST", "/v1/groups/" + groupId + "/messages", body, sender.token);
}

} // namespace tw::test
