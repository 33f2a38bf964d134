// Work of a session that ended must never reach the next session: against the
// reference server, with an answer held back while one user signs out and
// another signs in on the same installation.

#include "client_device.h"
#include "common/wait_until.h"
#include "core/time_stamp.h"
#include "holding_proxy.h"
#include "server_fixture.h"

using namespace tw::test;

namespace {

class SessionBindingTest : public ServerTest {
protected:
    std::string directUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Awa (admin, straight to the server) and Bob, on the shared installation
    // behind the proxy, in one group.
    void SetUp() override {
        ServerTest::SetUp();
        proxy = std::make_unique<HoldingProxy>(port);
        awa = std::make_unique<ClientDevice>(directUrl());
        run(awa->client->registerAccount("awa", "Awa", "motdepasse-solide"));
        awa->openStore();
        shared = std::make_unique<ClientDevice>(proxy->baseUrl());
        run(shared->client->registerAccount("bob", "Bob", "motdepasse-solide"));
        shared->openStore();
        const auto& s = *awa->client->session();
        const TestUser admin{s.username, s.token, s.userId, s.deviceId,
                             run(awa->client->deviceKeys())};
        const auto& b = *shared->client->session();
        const TestUser bob{b.username, b.token, b.userId, b.deviceId,
                           run(shared->client->deviceKeys())};
        group = createGroup(admin, buyCommunity(admin).id);
        addToGroup(admin, group, bob);
        bobDevice = b.deviceId;
        bobToken = b.token;
    }

    // Bob signs out and Carol signs in on the same installation, as the start-up
    // flow does it: the holder is emptied, then filled with Carol's store.
    void switchToCarol() {
        run(shared->client->logout());
        shared->holder->place(nullptr);
        shared->events.clear();
        run(shared->client->registerAccount("carol", "Carol", "motdepasse-solide"));
        shared->openStore();
    }

    std::size_t queuedForBob() {
        // Bob's token ended with his sign-out: read his queue with a fresh sign-in
        // naming the same device.
        const Response login = call("POST", "/v1/auth/login",
                                    tw::Json{{"username", "bob"},
                                             {"password", "motdepasse-solide"},
                                             {"device",
                                              {{"name", "PC"},
                                               {"signPk", run(shared->client->deviceKeys()).signPk},
                                               {"boxPk", run(shared->client->deviceKeys()).boxPk}}},
                                             {"deviceId", bobDevice}});
        return call("GET", "/v1/inbox", std::nullopt, login.body.value("token", "")).body.size();
    }

    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<ClientDevice> awa;
    std::unique_ptr<ClientDevice> shared;
    std::string group;
    std::string bobDevice;
    std::string bobToken;
};

} // namespace

TEST_F(SessionBindingTest, AnInboxPageOfTheLastSessionNeverReachesTheNextUser) {
    run(awa->client->send(group, tw::crypto::TextPayload{"pour Bob seulement", tw::nowIsoTime()}));
    proxy->hold = [](const std::string& method, const std::string& path) {
        return method == "GET" && path == "/v1/inbox";
    };
    shared->client->connectChannel(); // "ready" starts Bob's drain; its page is held
    ASSERT_TRUE(waitUntil([&] { return proxy->heldCount() == 1; }));
    ASSERT_TRUE(shared->client->isSyncing());

    switchToCarol();
    proxy->hold = nullptr;
    proxy->releaseHeld();
    shared->client->connectChannel();
    // Carol's own drain runs: the old one neither blocks it nor lands in it.
    ASSERT_TRUE(waitUntil([&] {
        const auto states = shared->connectionStates();
        return !states.empty() && states.back() == "online";
    }));
    ASSERT_TRUE(waitUntil([&] { return !shared->client->isSyncing(); }));
    EXPECT_TRUE(run(shared->client->messages(group)).empty());
    EXPECT_TRUE(shared->eventsOf<tw::net::MessagesEvent>().empty());
    EXPECT_EQ(queuedForBob(), 1u); // never acknowledged with Carol's token
    shared->client->disconnectChannel();
}

TEST_F(SessionBindingTest, APushedDeliveryOfTheLastSessionNeverReachesTheNextUser) {
    proxy->hold = [this](const std::string& method, const std::string& path) {
        return method == "GET" && path == "/v1/groups/" + group + "/members";
    };
    shared->client->connectChannel();
    ASSERT_TRUE(waitUntil([&] {
        const auto states = shared->connectionStates();
        return !states.empty() && states.back() == "online";
    }));
    ASSERT_TRUE(waitUntil([&] { return !shared->client->isSyncing(); }));
    run(awa->client->send(group, tw::crypto::TextPayload{"poussé vers Bob", tw::nowIsoTime()}));
    // Receiving the pushed delivery asks for the member list: held.
    ASSERT_TRUE(waitUntil([&] { return proxy->heldCount() == 1; }));

    switchToCarol();
    proxy->hold = nullptr;
    proxy->releaseHeld();
    // Let anything that would still run finish: an acknowledgement, an event.
    run(shared->client->api("GET", "/v1/me"));
    EXPECT_TRUE(run(shared->client->messages(group)).empty());
    EXPECT_TRUE(shared->eventsOf<tw::net::MessagesEvent>().empty());
    EXPECT_EQ(run(shared->holder->store()->getPin(awa->client->session()->deviceId)), std::nullopt);
    EXPECT_EQ(queuedForBob(), 1u);
}

// Signing out is the user's act, not a session the server ended: the channel
// the server closes with 4001 for that session says nothing, so nothing of it
// can end the session begun next (the start-up flow would sign that one out).
TEST_F(SessionBindingTest, ASignOutIsNeverTakenForASessionEndedByTheServer) {
    shared->client->connectChannel();
    ASSERT_TRUE(waitUntil([&] {
        const auto states = shared->connectionStates();
        return !states.empty() && states.back() == "online";
    }));
    run(shared->client->logout());
    run(shared->client->registerAccount("carol", "Carol", "motdepasse-solide"));
    shared->client->connectChannel();
    ASSERT_TRUE(waitUntil([&] {
        const auto states = shared->connectionStates();
        return states.size() >= 2 && states.back() == "online";
    }));
    EXPECT_TRUE(shared->eventsOf<tw::net::LogoutEvent>().empty());
    ASSERT_TRUE(shared->client->session().has_value());
    EXPECT_EQ(shared->client->session()->username, "carol");
}
