/*
 * Drives a real server over HTTP and checks what its configuration and database change in its
 * answers: super admin rights, phone package links, the opening of the database and relay
 * credentials. The tests share the fixture's `config`, `dataFolder` and `server`. A test edits
 * `config` first and restarts afterwards, and a token obtained before a restart still serves after
 * it. Some cases build the server object directly, without starting it, because the refusal they
 * look for is thrown by its constructor.
 */
#include "core/error.h"
#include "crypto/encoding.h"
#include "protocol/records.h"
#include "server/database.h"
#include "server/server_options.h"
#include "server/sql/postgres_database.h"
#include "server_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>

using namespace tw::test;
using tw::Json;

class AdminTest : public ServerTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which leaves a server already running on this config; a name
        // given later would need a restart to count.
        config.superAdmin = "root.admin";
        ServerTest::SetUp();
    }
};

TEST_F(AdminTest, OverviewInSnakeCaseAndSuperAdminsCannotBeSuspended) {
    const TestUser root = registerUser("root.admin");
    const TestUser awa = registerUser("awa");
    buyCommunity(awa);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, root.token).body["user"]["isSuperAdmin"], true);

    const Json overview = call("GET", "/v1/admin/overview", std::nullopt, root.token).body;
    // Asserted, not expected: the rows are indexed just below, and reading past the end would
    // break the test instead of failing it.
    ASSERT_EQ(overview["users"].size(), 2u);
    // Both accounts may be made in the same millisecond: each found by its name.
    const Json& first = overview["users"][0];
    const bool rootFirst = first["username"] == "root.admin";
    const Json& rootRow = overview["users"][rootFirst ? 0 : 1];
    const Json& awaRow = overview["users"][rootFirst ? 1 : 0];
    EXPECT_EQ(rootRow["is_super_admin"], true);
    EXPECT_EQ(awaRow["display_name"], "Nom de awa");
    EXPECT_EQ(awaRow["status"], "active");
    EXPECT_EQ(overview["communities"][0]["origin"], "paid");
    EXPECT_EQ(overview["communities"][0]["orgs"], 1);
    // The test creates no organisation or group itself: buying the community brings one
    // organisation and two groups.
    EXPECT_EQ(overview["communities"][0]["groups"], 2);
    EXPECT_EQ(overview["stats"]["devices"], 2);
    EXPECT_EQ(overview["stats"]["queued_messages"], 0);

    // The caller has every right here, so the 403 comes from the target being a super admin. The
    // unknown account below gets 404, which shows that the two refusals are told apart.
    EXPECT_EQ(call("POST", "/v1/admin/users/" + root.userId + "/suspend", std::nullopt, root.token)
                  .status,
              403);
    EXPECT_EQ(call("POST", "/v1/admin/users/usr-inconnu/suspend", std::nullopt, root.token).status,
              404);
}

TEST_F(AdminTest, PhonePackageLinkWorksOnceWhenPublished) {
    const TestUser awa = registerUser("awa");
    EXPECT_EQ(call("POST", "/v1/apk/link", std::nullopt, awa.token).body.dump(),
              R"({"available":false})");

    QFile apk(dataFolder->filePath("tarnwell.apk"));
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.write("PK-contenu-du-paquet");
    apk.close();
    // The server offers the package only once its path is in the config, hence the restart. Awa's
    // token stays valid across it.
    config.apkFile = apk.fileName();
    restartServer();

    const Json link = call("POST", "/v1/apk/link", std::nullopt, awa.token).body;
    EXPECT_EQ(link["available"], true);
    EXPECT_EQ(link["sha256"], tw::crypto::sha256Hex(QByteArray("PK-contenu-du-paquet")));
    const std::string url = link["url"];
    // Keeps the part from "/v1/" on, so that the same path can be fetched here and tried again
    // through `call` below.
    const std::string path = url.substr(url.find("/v1/"));
    // Sent without an Authorization header: the link alone opens the download. The body is read
    // raw because it is a package, not JSON.
    QNetworkReply* reply = network.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromStdString(path)))));
    // The reply arrives asynchronously; read before it has finished, it could hold only part of
    // the bytes.
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), QByteArray("PK-contenu-du-paquet"));
    reply->deleteLater();
    // The first download used the link up, so the same path is now unknown.
    EXPECT_EQ(call("GET", path).status, 404);
}

TEST_F(AdminTest, PhoneLinkLeadsWherePeopleReachTheServer) {
    const TestUser awa = registerUser("awa");
    QFile apk(dataFolder->filePath("tarnwell.apk"));
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.write("PK");
    apk.close();
    config.apkFile = apk.fileName();
    const auto linkWith = [&](std::vector<std::pair<QByteArray, QByteArray>> headers) {
        requestHeaders = std::move(headers);
        const std::string url = call("POST", "/v1/apk/link", std::nullopt, awa.token).body["url"];
        return url.substr(0, url.find("/v1/"));
    };
    const std::string direct = "http://127.0.0.1:" + std::to_string(port);

    // No proxy trusted: the scheme a caller claims is not believed.
    restartServer();
    EXPECT_EQ(linkWith({}), direct);
    EXPECT_EQ(linkWith({{"X-Forwarded-Proto", "https"}}), direct);

    // Behind a trusted TLS proxy, the link is https on the name people used.
    config.trustedProxies = tw::server::TrustedProxies::parse("127.0.0.1");
    restartServer();
    EXPECT_EQ(linkWith({{"X-Forwarded-Proto", "https"}, {"Host", "tw.example.com"}}),
              "https://tw.example.com");
    // The standard Forwarded header counts as well; the `for=` pair ahead of it must not hinder
    // the reading of `proto`.
    EXPECT_EQ(linkWith({{"Forwarded", "for=198.51.100.1;proto=https"}, {"Host", "tw.example.com"}}),
              "https://tw.example.com");

    // A public address, when set, wins over everything the request says.
    config.publicUrl = "https://messagerie.example.com:8443";
    restartServer();
    // The proxy is still trusted here, so these headers would otherwise give http and the other
    // name.
    EXPECT_EQ(linkWith({{"X-Forwarded-Proto", "http"}, {"Host", "autre.example.com"}}),
              "https://messagerie.example.com:8443");
}

TEST_F(ServerTest, SuperAdminNamedForTheSeededDemoAccountIsPromoted) {
    stopServer();
    // Replacing the folder deletes the old one with its contents, so the server has to be stopped
    // first.
    dataFolder = std::make_unique<QTemporaryDir>();
    config.dataFolder = dataFolder->path();
    config.seedDemo = true;
    config.superAdmin = "demo.admin";
    startServer();
    ASSERT_TRUE(server->demo().has_value());
    const auto keys = tw::crypto::generateDeviceKeys();
    // The demo password is known only from the running server. A login also registers a device,
    // hence the freshly made public keys.
    const Response signedIn =
        call("POST", "/v1/auth/login",
             Json{{"username", "demo.admin"},
                  {"password", server->demo()->adminPassword},
                  {"device", {{"name", "PC"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}}}});
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.dump();
    const std::string token = signedIn.body["token"];
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).body["user"]["isSuperAdmin"], true);
    EXPECT_EQ(call("GET", "/v1/admin/overview", std::nullopt, token).status, 200);
}

// A database whose schema a newer server wrote is refused, on either engine,
// while one of this version opens again with its data.
TEST_F(ServerTest, ADatabaseOfANewerSchemaIsRefused) {
    const TestUser awa = registerUser("awa");
    restartServer();
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, awa.token).status, 200);

    auto& db = server->core().db();
    // SQLite keeps the version in its header, PostgreSQL in a table. `db` belongs to the running
    // server, so this must be called before `stopServer`.
    const auto setVersion = [&](int version) {
        if (db.engine() == tw::server::sql::Engine::Sqlite) {
            db.executeScript("PRAGMA user_version = " + std::to_string(version));
        } else {
            db.execute("UPDATE schema_version SET version = ?", {version});
        }
    };
    setVersion(tw::server::kServerSchemaVersion + 1);
    stopServer();
    std::string error;
    try {
        // When the constructor throws, the assignment never happens and `server` stays null, as
        // the last assertion checks.
        server = std::make_unique<tw::server::TarnwellServer>(config);
    } catch (const tw::Error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Base de données d'une version plus récente du serveur (" +
                         std::to_string(tw::server::kServerSchemaVersion + 1) + ")");
    ASSERT_EQ(server, nullptr);
}

// The packaged service has no home of its own, so no ~/.pgpass: the password of
// its database comes from a file, named or handed over by systemd, and opens a
// database whose role must give one (the test cluster asks this role for it).
TEST_F(ServerTest, TheDatabasePasswordComesFromAFile) {
    if (!postgres) {
        GTEST_SKIP() << "a password for PostgreSQL (TW_TEST_POSTGRES)";
    }
    stopServer();
    const std::string clusterUrl = postgres->url().substr(0, postgres->url().rfind('/'));
    const std::string name = "t_mot_de_passe";
    {
        tw::server::sql::PostgresDatabase cluster(clusterUrl + "/postgres");
        // Clears what an interrupted run may have left. The database goes before the role, since
        // PostgreSQL refuses to drop a role that still owns one; FORCE ends connections still open
        // to it.
        cluster.executeScript("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        cluster.executeScript("DROP ROLE IF EXISTS tw_password_check");
        cluster.executeScript("CREATE ROLE tw_password_check LOGIN PASSWORD 'sésame ouvre-toi'");
        cluster.executeScript("CREATE DATABASE " + name + " OWNER tw_password_check");
    }
    const std::string url = "postgresql://tw_password_check@" +
                            clusterUrl.substr(clusterUrl.find('@') + 1) + "/" + name;
    QTemporaryDir secrets;
    // Returns the full path. The file is closed when `out` goes out of scope, so its content is on
    // disk before a server reads it.
    const auto write = [&](const QString& file, const QByteArray& content) {
        QFile out(secrets.filePath(file));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return out.fileName();
    };
    // The newline that ends the file is not part of the password; the systemd case below has none,
    // and both must open the database.
    const QString good = write("mot-de-passe", "sésame ouvre-toi\n");
    const QString wrong = write("faux", "pas celui-là\n");
    // Goes through the real option parser, then only constructs the server, which is enough to
    // open the database. The unused result is destroyed at the end of the calling statement,
    // closing it again.
    const auto startWith = [&](const QStringList& arguments) {
        const tw::server::ServerOptions options = tw::server::parseServerOptions(
            QStringList{"tarnwell-server", "--port", "0", "--database", QString::fromStdString(url),
                        "--data", dataFolder->path()} +
            arguments);
        return std::make_unique<tw::server::TarnwellServer>(*options.config);
    };
    EXPECT_THROW(startWith({"--database-password-file", wrong}), tw::Error);
    EXPECT_NO_THROW(startWith({"--database-password-file", good}));
    {
        // systemd's LoadCredential=: a file named database-password in its folder.
        const QString folder = QFileInfo(write("database-password", "sésame ouvre-toi")).path();
        qputenv("CREDENTIALS_DIRECTORY", folder.toUtf8());
        EXPECT_NO_THROW(startWith({}));
        // The environment belongs to the whole process: left set, the variable would reach the
        // cases and tests that follow.
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
    try {
        (void)startWith({"--database-password-file", secrets.filePath("absent")});
        ADD_FAILURE() << "started without its password file";
    } catch (const tw::Error& e) {
        // The message must name the option, so that whoever runs the server knows which setting to
        // correct.
        EXPECT_NE(std::string(e.what()).find("database-password-file"), std::string::npos)
            << e.what();
    }
    tw::server::sql::PostgresDatabase(clusterUrl + "/postgres")
        .executeScript("DROP DATABASE " + name + " WITH (FORCE)");
}

// The relay's credentials follow its shared-secret scheme, so that coturn accepts
// them without knowing the users; without a relay, STUN alone is told.
TEST_F(ServerTest, IceServersGiveTheRelayWithCredentialsOfLimitedLife) {
    const TestUser awa = registerUser("awa");
    EXPECT_EQ(call("GET", "/v1/ice").status, 401);

    const Response plain = call("GET", "/v1/ice", std::nullopt, awa.token);
    ASSERT_EQ(plain.status, 200) << plain.body.dump();
    EXPECT_EQ(plain.body["iceServers"], Json::array({{{"urls", {"stun:127.0.0.1:3478"}}}}));

    config.turnUris = {"turn:relais.example.com:3478?transport=udp",
                       "turns:relais.example.com:443?transport=tcp"};
    config.turnSecret = "secret-partage";
    config.turnTtlSeconds = 600;
    config.stunUri = "stun:stun.example.com:3478";
    restartServer();
    // Taken before the request, so the expiry cannot fall below it plus the lifetime. With
    // `before` at 1000, 1600 to 1602 is accepted, which leaves two seconds for the clock to move
    // on.
    const auto before = QDateTime::currentSecsSinceEpoch();
    const Response relayed = call("GET", "/v1/ice", std::nullopt, awa.token);
    ASSERT_EQ(relayed.status, 200) << relayed.body.dump();
    const auto ice = tw::protocol::IceConfig::fromJson(relayed.body);
    EXPECT_EQ(ice.ttl, 600);
    ASSERT_EQ(ice.iceServers.size(), 2u);
    EXPECT_EQ(ice.iceServers[0].urls, std::vector<std::string>{"stun:stun.example.com:3478"});
    const auto& relay = ice.iceServers[1];
    EXPECT_EQ(relay.urls, config.turnUris);
    ASSERT_TRUE(relay.username && relay.credential);
    // The username is "expiry:userId": the relay reads from it when the credentials lapse, without
    // asking the server.
    const auto colon = relay.username->find(':');
    ASSERT_NE(colon, std::string::npos);
    const auto expiry = std::stoll(relay.username->substr(0, colon));
    EXPECT_GE(expiry, before + 600);
    EXPECT_LE(expiry, before + 602);
    EXPECT_EQ(relay.username->substr(colon + 1), awa.userId);
    // What coturn computes from its static-auth-secret.
    EXPECT_EQ(*relay.credential,
              QMessageAuthenticationCode::hash(QByteArray::fromStdString(*relay.username),
                                               "secret-partage", QCryptographicHash::Sha1)
                  .toBase64()
                  .toStdString());
}
