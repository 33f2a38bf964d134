/*
 * Runs a real server through the shared fixture and talks to it as devices would, with WebSocket
 * channels for what is pushed and HTTP calls for what causes it. The usual path is to open a
 * channel, wait for its "ready", act over HTTP or on another channel, then read the channel until
 * the expected message or close code comes. Close codes carry much of the meaning: 4001 ends a
 * channel whose token is refused or no longer valid, while 1001 leaves the session usable. Several
 * tests also send frames that must have no effect, and show it by a quiet window or by the channel
 * still working afterwards.
 */
#include "crypto/encoding.h"
#include "server/sql/postgres_database.h"
#include "server_fixture.h"

using namespace tw::test;
using tw::Json;

// Awa administers one group with Bob in it. Eve buys a community of her own, so she is a full
// account that still shares no group with either of them.
class RealtimeTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        awa = registerUser("awa");
        bob = registerUser("bob");
        eve = registerUser("eve");
        const SharedGroup shared = groupWith(awa, {bob});
        zou = shared.community;
        group = shared.id;
        buyCommunity(eve, "Ailleurs");
    }

    // Waits for "ready" before returning, so whatever a test triggers next finds the channel
    // already signed in. The check is an EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<RealtimeClient> online(const TestUser& user) {
        auto client = std::make_unique<RealtimeClient>(port);
        client->hello(user.token);
        EXPECT_TRUE(client->next("ready").has_value());
        return client;
    }

    TestUser awa, bob, eve;
    Community zou;
    std::string group;
};

// Three ways to fail: an unknown token, a token that is a number, and no token. Each needs a new
// client, since the refusal closes the channel.
TEST_F(RealtimeTest, BadHelloIsRefusedWith4001) {
    for (const Json& hello : {Json{{"type", "hello"}, {"token", "faux"}},
                              Json{{"type", "hello"}, {"token", 12}}, Json{{"type", "hello"}}}) {
        RealtimeClient client(port);
        ASSERT_TRUE(client.isOpen());
        client.send(hello);
        ASSERT_TRUE(client.waitClosed()) << hello.dump();
        EXPECT_EQ(client.closeCode(), 4001);
    }
}

// Frames on one socket arrive in order, so a "ready" after the three bad ones proves that none of
// them closed the channel or spoilt the sign-in.
TEST_F(RealtimeTest, GarbageIsIgnoredAndHelloStillWorks) {
    RealtimeClient client(port);
    client.send(Json("pas un objet"));
    client.send(Json{{"type", "inconnu"}});
    client.send(Json{{"type", "signal"}, {"toDeviceId", bob.deviceId}}); // before hello
    client.hello(awa.token);
    EXPECT_TRUE(client.next("ready").has_value());
}

TEST_F(RealtimeTest, OversizedFrameClosesOnlyThatChannel) {
    auto other = online(bob);
    RealtimeClient client(port);
    client.hello(awa.token);
    ASSERT_TRUE(client.next("ready").has_value());
    // The text alone is 512 * 1024 = 524,288 bytes, so the whole frame with its JSON is a little
    // over 512 KiB.
    client.send(Json{{"type", "signal"}, {"payload", std::string(512 * 1024, 'x')}});
    EXPECT_TRUE(client.waitClosed());
    // Size must not be reported as 4001, the code for a refused session.
    EXPECT_NE(client.closeCode(), 4001);
    EXPECT_EQ(post(awa, group, {bob.deviceId}).status, 201);
    EXPECT_TRUE(other->next("delivery").has_value());
}

TEST_F(RealtimeTest, DeliveriesArePushedAtOnce) {
    auto channel = online(bob);
    ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201);
    const auto pushed = channel->next("delivery");
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ((*pushed)["delivery"]["senderUserId"], awa.userId);
    EXPECT_EQ((*pushed)["delivery"]["groupId"], group);
    EXPECT_EQ((*pushed)["delivery"]["createdAt"].get<std::string>().size(), 24u);
}

TEST_F(RealtimeTest, SignalsAreRelayedInOrderWithinASharedGroupOnly) {
    auto awaChannel = online(awa);
    auto bobChannel = online(bob);
    auto eveChannel = online(eve);
    for (int i = 0; i < 5; ++i) {
        // The frame carries a false fromDeviceId. The checks below expect Awa's real device id, so
        // the relay has to fill in the sender from the signed-in channel and not from the frame.
        awaChannel->send(Json{{"type", "signal"},
                              {"toDeviceId", bob.deviceId},
                              {"groupId", group},
                              {"fromDeviceId", "falsifié"},
                              {"payload", {{"kind", "candidate"}, {"n", i}}}});
    }
    for (int i = 0; i < 5; ++i) {
        const auto signal = bobChannel->next("signal");
        ASSERT_TRUE(signal.has_value());
        EXPECT_EQ((*signal)["payload"]["n"], i);
        EXPECT_EQ((*signal)["fromDeviceId"], awa.deviceId);
        EXPECT_EQ((*signal)["fromUserId"], awa.userId);
        EXPECT_EQ((*signal)["groupId"], group);
    }
    // Eve shares no group with Bob: neither her signal nor one naming a group she is not in passes.
    eveChannel->send(Json{{"type", "signal"},
                          {"toDeviceId", bob.deviceId},
                          {"groupId", group},
                          {"payload", Json::object()}});
    // Here the sender is a member and the addressee is not, the reverse of the case above: both
    // ends have to belong to the named group.
    awaChannel->send(Json{{"type", "signal"},
                          {"toDeviceId", eve.deviceId},
                          {"groupId", group},
                          {"payload", Json::object()}});
    EXPECT_TRUE(bobChannel->quiet("signal"));
    // Waiting on Bob's channel also lets Eve's socket receive, so a signal that reached her during
    // the first window is queued and still found here.
    EXPECT_TRUE(eveChannel->quiet("signal"));
}

TEST_F(RealtimeTest, SignalsNestedTooDeepAreDroppedNotRelayed) {
    auto awaChannel = online(awa);
    auto bobChannel = online(bob);
    // Writes the frame as text, so the test never builds the nested value itself. A depth of 2
    // gives the payload [[]], and the frame's own object adds one level, making 3.
    const auto signalWith = [&](int depth) {
        return R"({"type":"signal","toDeviceId":")" + bob.deviceId + R"(","groupId":")" + group +
               R"(","payload":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // 120,000 levels once killed the server while it copied the payload to relay it.
    awaChannel->sendText(signalWith(120'000));
    awaChannel->sendText(signalWith(tw::json::kMaxDepth)); // one level over, with the frame's own
    // Must come before the accepted signal is sent: afterwards, a wrongly relayed one could be
    // taken for it.
    EXPECT_TRUE(bobChannel->quiet("signal"));
    awaChannel->sendText(signalWith(tw::json::kMaxDepth - 1));
    const auto relayed = bobChannel->next("signal");
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ((*relayed)["fromDeviceId"], awa.deviceId);
    EXPECT_TRUE(awaChannel->isOpen());
}

TEST_F(RealtimeTest, MemberChangesAreAnnounced) {
    auto awaChannel = online(awa);
    const TestUser carol = registerUser("carol");
    addToGroup(awa, group, carol);
    bool membersChanged = false;
    // Other "changed" messages may come first, so the loop reads on until the scope and group
    // match. It gives up once a second passes without one.
    while (const auto changed = awaChannel->next("changed", 1000)) {
        if ((*changed)["scope"] == "members" && (*changed)["groupId"] == group) {
            membersChanged = true;
            break;
        }
    }
    EXPECT_TRUE(membersChanged);
}

TEST_F(RealtimeTest, RevocationAndSuspensionCloseWith4001) {
    const TestUser bobPhone = secondDevice(bob);
    auto phoneChannel = online(bobPhone);
    ASSERT_EQ(call("DELETE", "/v1/devices/" + bobPhone.deviceId, std::nullopt, bob.token).status,
              200);
    ASSERT_TRUE(phoneChannel->waitClosed());
    EXPECT_EQ(phoneChannel->closeCode(), 4001);

    // This first restart also fixes config.port to the current port, so the start below, with the
    // new setting, keeps the same address.
    restartServer(); // --super-admin applies at start
    stopServer();
    config.superAdmin = "awa";
    startServer();
    // Bob's token dates from before the restarts and is still accepted, so sessions outlive the
    // server object.
    auto bobChannel = online(bob);
    const Response suspended =
        call("POST", "/v1/admin/users/" + bob.userId + "/suspend", std::nullopt, awa.token);
    ASSERT_EQ(suspended.status, 200) << suspended.body.dump();
    ASSERT_TRUE(bobChannel->waitClosed());
    EXPECT_EQ(bobChannel->closeCode(), 4001);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, bob.token).status, 401);
    // The password is right, so the answer is 403 for the suspended account and not the 401 of a
    // wrong sign-in.
    const Response login = call(
        "POST", "/v1/auth/login",
        Json{{"username", "bob"},
             {"password", "motdepasse-solide"},
             {"device", {{"name", "PC"}, {"signPk", bob.keys.signPk}, {"boxPk", bob.keys.boxPk}}}});
    EXPECT_EQ(login.status, 403);
    RealtimeClient late(port);
    late.hello(bob.token);
    EXPECT_TRUE(late.waitClosed());
    EXPECT_EQ(late.closeCode(), 4001);

    EXPECT_EQ(call("POST", "/v1/admin/users/" + bob.userId + "/reactivate", std::nullopt, awa.token)
                  .status,
              200);
    EXPECT_EQ(call("POST", "/v1/auth/login",
                   Json{{"username", "bob"},
                        {"password", "motdepasse-solide"},
                        {"device",
                         {{"name", "PC"}, {"signPk", bob.keys.signPk}, {"boxPk", bob.keys.boxPk}}}})
                  .status,
              200);
}

// PostgreSQL ends the node's session (a restart, an administrator): the node makes
// its connection again, listens again, and closes its channels so that their
// devices come back and read what the node may have missed meanwhile.
TEST_F(RealtimeTest, ANodeThatLostItsDatabaseConnectionComesBack) {
    if (!postgres) {
        GTEST_SKIP() << "SQLite has no connection to lose";
    }
    auto channel = online(bob);
    // The temporary object opens its own connection and spares only that one, through
    // pg_backend_pid(). All other sessions on this test's database end, the node's included.
    tw::server::sql::PostgresDatabase(postgres->url())
        .execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                 " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    ASSERT_TRUE(channel->waitClosed(10000));
    EXPECT_EQ(channel->closeCode(), 1001);

    // The same token still works, which is why the channel closed with 1001 and not 4001.
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, bob.token).status, 200);
    auto again = online(bob);
    ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201);
    EXPECT_TRUE(again->next("delivery").has_value());
}
