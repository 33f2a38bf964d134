#include "crypto/encoding.h"
#include "server_fixture.h"

#include <QFile>
#include <QNetworkReply>

using namespace tw::test;
using tw::Json;

class AdminTest : public ServerTest {
protected:
    void SetUp() override {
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
    ASSERT_EQ(overview["users"].size(), 2u);
    EXPECT_EQ(overview["users"][0]["is_super_admin"], true);
    EXPECT_EQ(overview["users"][1]["display_name"], "Nom de awa");
    EXPECT_EQ(overview["users"][1]["status"], "active");
    EXPECT_EQ(overview["communities"][0]["origin"], "paid");
    EXPECT_EQ(overview["communities"][0]["orgs"], 1);
    EXPECT_EQ(overview["communities"][0]["groups"], 2);
    EXPECT_EQ(overview["stats"]["devices"], 2);
    EXPECT_EQ(overview["stats"]["queued_messages"], 0);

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
    server.reset();
    config.apkFile = apk.fileName();
    startServer();

    const Json link = call("POST", "/v1/apk/link", std::nullopt, awa.token).body;
    EXPECT_EQ(link["available"], true);
    EXPECT_EQ(link["sha256"], tw::crypto::sha256Hex(QByteArray("PK-contenu-du-paquet")));
    const std::string url = link["url"];
    const std::string path = url.substr(url.find("/v1/"));
    QNetworkReply* reply = network.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromStdString(path)))));
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), QByteArray("PK-contenu-du-paquet"));
    reply->deleteLater();
    EXPECT_EQ(call("GET", path).status, 404);
}
