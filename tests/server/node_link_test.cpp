// What nodes on one PostgreSQL database tell each other, and what a node does
// when someone else speaks on their channel or the database goes away.

#include "core/error.h"
#include "server/node_notice.h"
#include "server/sql/postgres_database.h"
#include "server_fixture.h"

#include <QUuid>

using namespace tw::test;
using tw::Json;
using tw::server::NoticeSeal;
using namespace std::chrono_literals;

namespace {

NoticeSeal sealOf(const std::string& hex) {
    return NoticeSeal::fromHex(hex);
}

} // namespace

TEST(NoticeSeal, OnlyASealedRecentObjectOpens) {
    const NoticeSeal seal = sealOf(NoticeSeal::newKeyHex());
    const NoticeSeal other = sealOf(NoticeSeal::newKeyHex());
    const auto now = std::chrono::system_clock::now();
    const Json event{{"event", "close"}, {"user", "usr-1"}};
    const std::string genuine = seal.seal(event, now);
    const auto opened = seal.open(genuine, now + 5s);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->event, event);
    EXPECT_LE(now - opened->sealedAt, 1ms);

    std::string flipped = genuine;
    flipped.back() = flipped.back() == '}' ? ']' : '}';
    std::string otherUser = genuine;
    otherUser.replace(otherUser.find("usr-1"), 5, "usr-2");
    const std::pair<const char*, std::string> refused[] = {
        {"unsealed event", R"({"event":"close","user":"usr-1"})"},
        {"changed after sealing", otherUser},
        {"damaged", flipped},
        {"sealed under another key", other.seal(event, now)},
        {"not hex", std::string(64, 'z') + genuine.substr(64)},
        {"mac only", genuine.substr(0, 64)},
        {"empty", ""},
        {"not an object", seal.seal(Json::array({1, 2}), now)},
    };
    for (const auto& [why, notice] : refused) {
        EXPECT_FALSE(seal.open(notice, now).has_value()) << why;
    }
    // A notice captured and played again later, or stamped in the future.
    EXPECT_FALSE(seal.open(genuine, now + tw::server::kNoticeLifetime + 1s).has_value());
    EXPECT_FALSE(seal.open(genuine, now - tw::server::kNoticeLifetime - 1s).has_value());
    EXPECT_THROW(sealOf("abcd"), tw::Error);
}

// Two nodes on the test's own PostgreSQL database; skipped on SQLite.
class NodeLinkTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!postgres) {
            GTEST_SKIP() << "nodes share a PostgreSQL database (TW_TEST_POSTGRES)";
        }
        awa = registerUser("awa");
        bob = registerUser("bob");
        const Community zou = buyCommunity(awa);
        group = createGroup(awa, zou.id);
        addToGroup(awa, group, bob);
        tw::server::ServerConfig second = config;
        second.port = 0;
        node2 = std::make_unique<tw::server::TarnwellServer>(second);
        port2 = node2->start();
    }
    void TearDown() override {
        node2.reset();
        ServerTest::TearDown();
    }

    std::unique_ptr<RealtimeClient> online(const TestUser& user, quint16 on) {
        auto client = std::make_unique<RealtimeClient>(on);
        client->hello(user.token);
        EXPECT_TRUE(client->next("ready").has_value());
        return client;
    }

    // The database as the server's own role sees it.
    tw::server::sql::PostgresDatabase admin() {
        return tw::server::sql::PostgresDatabase(postgres->url());
    }

    TestUser awa, bob;
    std::string group;
    std::unique_ptr<tw::server::TarnwellServer> node2;
    quint16 port2 = 0;
};

// Anyone who may connect to the database may NOTIFY on any channel, whatever
// their rights on its tables: a node acts only on notices another node sealed,
// and a bad notice among good ones costs only itself.
TEST_F(NodeLinkTest, OnlyNoticesSealedByANodeAreActedOn) {
    auto bobChannel = online(bob, port);
    const std::string role = "intrus_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    admin().executeScript("CREATE ROLE " + role + " LOGIN");
    const std::string url = postgres->url();
    const std::string intruderUrl =
        url.substr(0, url.find("://") + 3) + role + url.substr(url.find('@'));
    {
        tw::server::sql::PostgresDatabase intruder(intruderUrl);
        EXPECT_THROW((void)intruder.firstText("SELECT secret FROM node_secret"),
                     tw::server::sql::Failure);
        const Json forged[] = {
            {{"event", "close"}, {"user", bob.userId}},
            {{"event", "signal"},
             {"to", bob.deviceId},
             {"frame", Json{{"type", "signal"},
                            {"fromDeviceId", "dev-faux"},
                            {"groupId", group},
                            {"payload", Json::object()}}
                           .dump()}},
        };
        for (const Json& event : forged) {
            intruder.execute("SELECT pg_notify('tarnwell_events', ?)", {event.dump()});
            intruder.execute("SELECT pg_notify('tarnwell_events', ?)",
                             {std::string(64, '0') + ":1:" + event.dump()});
        }
    }
    EXPECT_TRUE(bobChannel->quiet("signal", 300));
    EXPECT_TRUE(bobChannel->isOpen());

    // In one transaction: garbage first, then a notice a node sealed.
    const auto key = admin().firstText("SELECT secret FROM node_secret WHERE id = 1");
    ASSERT_TRUE(key.has_value());
    const std::string sealed = sealOf(*key).seal(Json{{"event", "close"}, {"user", bob.userId}},
                                                 std::chrono::system_clock::now());
    admin().executeScript("BEGIN; SELECT pg_notify('tarnwell_events', 'pas un avis');"
                          " SELECT pg_notify('tarnwell_events', '" +
                          sealed + "'); COMMIT");
    ASSERT_TRUE(bobChannel->waitClosed());
    EXPECT_EQ(bobChannel->closeCode(), 4001);
    admin().executeScript("DROP ROLE " + role);
}

// A payload as deep as a frame may be is relayed to the other node as it would
// be on one node, and another member's signals and pushes meanwhile lose nothing.
TEST_F(NodeLinkTest, DeepSignalsCrossNodesWithoutCostingOthersTheirs) {
    const TestUser carol = registerUser("carol");
    addToGroup(awa, group, carol);
    auto awaChannel = online(awa, port);
    auto bobChannel = online(bob, port2);
    auto carolChannel = online(carol, port);
    const std::string deep = R"({"type":"signal","toDeviceId":")" + bob.deviceId +
                             R"(","groupId":")" + group + R"(","payload":)" +
                             std::string(tw::json::kMaxDepth - 1, '[') +
                             std::string(tw::json::kMaxDepth - 1, ']') + "}";
    constexpr int kRounds = 10;
    for (int i = 0; i < kRounds; ++i) {
        awaChannel->sendText(deep);
        carolChannel->send(Json{{"type", "signal"},
                                {"toDeviceId", bob.deviceId},
                                {"groupId", group},
                                {"payload", {{"n", i}}}});
    }
    int deepOnes = 0;
    std::vector<int> carols;
    while (deepOnes + static_cast<int>(carols.size()) < 2 * kRounds) {
        const auto signal = bobChannel->next("signal");
        ASSERT_TRUE(signal.has_value()) << deepOnes << " deep, " << carols.size() << " of carol";
        if ((*signal)["fromDeviceId"] == carol.deviceId) {
            carols.push_back((*signal)["payload"]["n"].get<int>());
        } else {
            ++deepOnes;
        }
    }
    EXPECT_EQ(deepOnes, kRounds);
    EXPECT_EQ(carols.size(), static_cast<std::size_t>(kRounds));
    EXPECT_TRUE(std::is_sorted(carols.begin(), carols.end()));
}

// The database goes away under a node that holds channels: frames of every kind
// are dropped or refused for a later try, requests answer 503, and the node
// serves again once the database is back.
TEST_F(NodeLinkTest, FramesDuringADatabaseOutageLeaveTheNodeServing) {
    auto bobChannel = online(bob, port);
    auto awaChannel = online(awa, port);
    const std::string name = postgres->url().substr(postgres->url().rfind('/') + 1);
    tw::server::sql::PostgresDatabase cluster(
        postgres->url().substr(0, postgres->url().rfind('/')) + "/postgres");
    cluster.executeScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
    cluster.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = ?",
                    {name});

    awaChannel->send(Json{{"type", "signal"},
                          {"toDeviceId", bob.deviceId},
                          {"groupId", group},
                          {"payload", Json::object()}});
    awaChannel->send(Json{{"type", "hello"}, {"token", awa.token}});
    awaChannel->sendText("pas du json");
    RealtimeClient late(port);
    late.hello(bob.token);
    ASSERT_TRUE(late.waitClosed());
    EXPECT_EQ(late.closeCode(), 4013); // the device tries again, it keeps its session
    const Response away = call("GET", "/v1/me", std::nullopt, bob.token);
    EXPECT_EQ(away.status, 503);
    EXPECT_FALSE(away.body.value("message", "").empty());

    cluster.executeScript("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
    EXPECT_TRUE(waitUntil(
        [&] { return call("GET", "/v1/me", std::nullopt, bob.token).status == 200; }, 10000));
    auto again = online(bob, port);
    ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201);
    EXPECT_TRUE(again->next("delivery").has_value());
}
