// ServerClient against the reference server, end to end over HTTP and WebSocket.

#include "client_device.h"
#include "common/wait_until.h"
#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "server_fixture.h"

#include <map>
#include <set>

using namespace tw::test;
using tw::Json;

namespace {

// Runs real ServerClients against the server that ServerTest starts. Each device has its own
// vault, folder and event list, so several of them act as separate installations. Group set-up
// goes through the server fixture's helpers, which take a TestUser, and asTestUser makes one from
// a signed-in device; the messages then travel through the clients.
class ClientFlowTest : public ServerTest {
protected:
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<ClientDevice> newDevice() { return std::make_unique<ClientDevice>(baseUrl()); }

    // Registers (or signs in, when the account exists) and opens the user's history.
    std::unique_ptr<ClientDevice> signedIn(const std::string& username, bool registering = true) {
        // Passing false signs in to an existing account from a new installation with an empty
        // vault, which gives that user a second device.
        auto device = newDevice();
        if (registering) {
            run(device->client->registerAccount(username, "Nom de " + username,
                                                "motdepasse-solide"));
        } else {
            run(device->client->login(username, "motdepasse-solide"));
        }
        // Must follow the sign-in, because the history is opened for the user id of the current
        // session.
        device->openStore();
        return device;
    }

    // Needs a signed-in device. The result is a copy of the session and keys at this moment, so
    // its token is of no use after a logout.
    TestUser asTestUser(ClientDevice& device) {
        const auto& session = *device.client->session();
        return TestUser{session.username, session.token, session.userId, session.deviceId,
                        run(device.client->deviceKeys())};
    }

    // Joins the messages of each MessagesEvent in the order they were announced. This is what the
    // window was told, not what is stored: a message delivered twice appears twice here and once
    // in the history.
    static std::vector<tw::storage::LocalMessage> received(const ClientDevice& device) {
        std::vector<tw::storage::LocalMessage> all;
        for (const auto& event : device.eventsOf<tw::net::MessagesEvent>()) {
            all.insert(all.end(), event.messages.begin(), event.messages.end());
        }
        return all;
    }

    // Looks at the latest state, so a connection that came up and dropped again does not count. A
    // failed ASSERT leaves this helper only, and the calling test goes on.
    static void goOnline(ClientDevice& device) {
        device.client->connectChannel();
        ASSERT_TRUE(waitUntil([&] {
            const auto states = device.connectionStates();
            return !states.empty() && states.back() == "online";
        }));
    }

    // Awa administers a new group that Bob has joined, and Carol too when asked.
    struct Trio {
        std::unique_ptr<ClientDevice> awa, bob, carol;
        // Awa again, in the form the server fixture's helpers take.
        TestUser admin;
        std::string group;
    };
    // Carol is registered and signed in either way; the flag decides only whether she belongs to
    // the group at the start.
    Trio trio(bool carolJoins) {
        Trio t{signedIn("awa"), signedIn("bob"), signedIn("carol"), {}, {}};
        t.admin = asTestUser(*t.awa);
        const Community zou = buyCommunity(t.admin);
        t.group = createGroup(t.admin, zou.id);
        addToGroup(t.admin, t.group, asTestUser(*t.bob));
        if (carolJoins) {
            addToGroup(t.admin, t.group, asTestUser(*t.carol));
        }
        return t;
    }

    // Gives "" for a payload that is not a text, so a notice never equals an expected message.
    static std::string textOf(const tw::storage::LocalMessage& message) {
        const auto text = message.plain.as<tw::crypto::TextPayload>();
        return text ? text->text : "";
    }
};

} // namespace

TEST_F(ClientFlowTest, RegisterRestoreLogoutLogin) {
    auto awa = signedIn("awa");
    const std::string deviceId = awa->client->session()->deviceId;
    EXPECT_EQ(Json::parse(run(awa->vault->get("last-device"))->str()),
              (Json{{"username", "awa"}, {"deviceId", deviceId}}));

    // A new ServerClient over the same vault restores the session without a request.
    tw::net::ServerClient again(baseUrl(), nullptr, awa->vault, "Tarnwell Linux");
    EXPECT_TRUE(run(again.restore()));
    EXPECT_EQ(again.session()->userId, awa->client->session()->userId);
    EXPECT_EQ(run(again.home()).communities.size(), 0u);

    // Logging out removes the session but keeps the device keys and the last-device entry, and the
    // later sign-in relies on both to be the same device again.
    run(awa->client->logout());
    EXPECT_EQ(run(awa->vault->get("session")), std::nullopt);
    EXPECT_TRUE(run(awa->vault->get("device-keys")).has_value());
    // The old token no longer works; a new sign-in gets the same device record back.
    EXPECT_THROW(run(again.home()), tw::net::ApiError);
    // The device id comes from last-device, whose user name is stored as "awa", so the match has
    // to ignore the capitals typed here.
    run(awa->client->login("AWA", "motdepasse-solide")); // user names are matched in lower case
    EXPECT_EQ(awa->client->session()->deviceId, deviceId);
    EXPECT_THROW(run(awa->client->login("awa", "mauvais-mot")), tw::net::ApiError);
}

TEST_F(ClientFlowTest, TwoUsersAndASecondDeviceExchangeMessages) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    // Same account, other vault: this device has its own id and keys, so messages must be sealed
    // for it separately.
    auto bobPhone = signedIn("bob", false);
    const TestUser admin = asTestUser(*awa);
    const Community zou = buyCommunity(admin);
    const std::string group = createGroup(admin, zou.id);
    // Adding Bob once is enough for his phone too, since membership belongs to the user and not to
    // the device.
    addToGroup(admin, group, asTestUser(*bob));
    for (auto* device : {awa.get(), bob.get(), bobPhone.get()}) {
        goOnline(*device);
    }

    const auto echo =
        run(awa->client->send(group, tw::crypto::TextPayload{"Bonjour Bob", tw::nowIsoTime()}));
    EXPECT_TRUE(echo.mine);
    EXPECT_EQ(echo.senderName, "Nom de awa");
    // The length of an ISO time with milliseconds and a Z, as in 2026-01-01T00:00:00.000Z.
    EXPECT_EQ(echo.createdAt.size(), 24u);
    for (auto* device : {bob.get(), bobPhone.get()}) {
        ASSERT_TRUE(waitUntil([&] { return !received(*device).empty(); }));
        const auto message = received(*device).front();
        EXPECT_EQ(textOf(message), "Bonjour Bob");
        EXPECT_FALSE(message.mine);
        EXPECT_EQ(message.senderName, "Nom de awa");
    }
    // First contact pinned Awa's device key on Bob's side.
    EXPECT_EQ(run(bob->holder->store()->getPin(admin.deviceId)), admin.keys.signPk);

    run(bobPhone->client->send(group,
                               tw::crypto::TextPayload{"Depuis mon téléphone", tw::nowIsoTime()}));
    // A delivery may come both pushed and in the drain that follows "ready": look it up by text.
    const auto fromPhone =
        [&](const ClientDevice& device) -> std::optional<tw::storage::LocalMessage> {
        for (const auto& message : received(device)) {
            if (textOf(message) == "Depuis mon téléphone") {
                return message;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return fromPhone(*bob).has_value(); }));
    // The message came from another device but from the same user, so on Bob's first device it
    // counts as his own.
    EXPECT_TRUE(fromPhone(*bob)->mine);
    ASSERT_TRUE(waitUntil([&] { return fromPhone(*awa).has_value(); }));
    EXPECT_FALSE(fromPhone(*awa)->mine);
    EXPECT_EQ(fromPhone(*awa)->senderName, "Nom de bob");

    const auto history = run(bob->client->messages(group));
    // Exactly two, even if the phone's message came both pushed and drained: a repeated delivery
    // is not stored a second time.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(textOf(history[0]), "Bonjour Bob");
    for (auto* device : {awa.get(), bob.get(), bobPhone.get()}) {
        device->client->disconnectChannel();
    }
}

TEST_F(ClientFlowTest, InboxIsDrainedWhenTheChannelComesBack) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const TestUser admin = asTestUser(*awa);
    const Community zou = buyCommunity(admin);
    addToGroup(admin, zou.house, asTestUser(*bob));
    // Bob has no channel yet, so the three messages wait in his inbox on the server.
    for (int i = 0; i < 3; ++i) {
        run(awa->client->send(zou.house, tw::crypto::TextPayload{"hors ligne " + std::to_string(i),
                                                                 tw::nowIsoTime()}));
    }
    goOnline(*bob);
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() == 3; }));
    // The messages are announced before the drain is over, so the inbox is read only once the
    // client has finished its acknowledgements.
    ASSERT_TRUE(waitUntil([&] { return !bob->client->isSyncing(); }));
    EXPECT_TRUE(call("GET", "/v1/inbox", std::nullopt, bob->client->session()->token).body.empty());
    bob->client->disconnectChannel();
}

TEST_F(ClientFlowTest, MemberAddedBetweenSendsIsReachedAfterOneRetry) {
    auto [awa, bob, carol, admin, group] = trio(false);
    // This send makes Awa's client fetch and keep the member list, which is what goes stale below.
    run(awa->client->send(group, tw::crypto::TextPayload{"avant", tw::nowIsoTime()}));

    addToGroup(admin, group, asTestUser(*carol)); // Awa's cached list is now stale
    run(awa->client->send(group, tw::crypto::TextPayload{"après", tw::nowIsoTime()}));
    // Read straight from the server, since Carol's channel is not open. One entry is expected:
    // "avant" was sealed before she joined, so it was never meant for her.
    const Json inbox = call("GET", "/v1/inbox", std::nullopt, carol->client->session()->token).body;
    ASSERT_EQ(inbox.size(), 1u);
    run(carol->client->receive({tw::crypto::Delivery::fromJson(inbox[0])}));
    ASSERT_EQ(received(*carol).size(), 1u);
    EXPECT_EQ(textOf(received(*carol)[0]), "après");
}

TEST_F(ClientFlowTest, HistoryShareReachesOnlyTheChosenMemberAndIsNotKept) {
    auto [awa, bob, carol, admin, group] = trio(true);

    const tw::crypto::HistoryPayload share{
        tw::crypto::newMessageId(),         "", "", 0,
        tw::net::ServerClient::randomKey(), "", 0,  tw::nowIsoTime()};
    // The options give the kind of the post and the one user it is meant for. Carol is in the
    // group too, so her empty inbox below shows that the choice is respected.
    const auto echo =
        run(awa->client->send(group, share, {"history", bob->client->session()->userId}));
    EXPECT_EQ(echo.plain, tw::crypto::PlainPayload(share));
    // The caller gets the share back as an echo, but it enters neither Awa's history nor her
    // events.
    EXPECT_TRUE(run(awa->client->messages(group)).empty());
    EXPECT_TRUE(awa->eventsOf<tw::net::MessagesEvent>().empty());
    EXPECT_EQ(call("GET", "/v1/inbox", std::nullopt, bob->client->session()->token).body.size(),
              1u);
    EXPECT_TRUE(
        call("GET", "/v1/inbox", std::nullopt, carol->client->session()->token).body.empty());
}

TEST_F(ClientFlowTest, ImportedHistoryIsMarkedSharedAndKeptPerGroup) {
    auto bob = signedIn("bob");
    const std::string me = bob->client->session()->userId;
    // The records differ only in id, group and sender, so whatever sets them apart after the
    // import comes from these.
    auto record = [&](const std::string& id, const std::string& group, const std::string& sender) {
        return tw::storage::LocalMessage{id,
                                         group,
                                         sender,
                                         "N",
                                         "d",
                                         true,
                                         tw::crypto::TextPayload{"t", "s"},
                                         "2026-01-01T00:00:00.000Z"};
    };
    // Of the three records "b" belongs to g2 and is left out, hence 2. Of the others, "a" comes
    // from usr-awa and ends up not mine, and "c" comes from Bob himself and ends up mine.
    const auto count = run(bob->client->importHistory(
        "g1", {record("a", "g1", "usr-awa"), record("b", "g2", me), record("c", "g1", me)}));
    EXPECT_EQ(count, 2u);
    const auto kept = run(bob->client->messages("g1"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].shared);
    EXPECT_FALSE(kept[0].mine);
    EXPECT_TRUE(kept[1].mine);
    EXPECT_EQ(run(bob->client->importHistory("g1", {})), 0u);
    // An import that adds nothing is still announced, with an empty list.
    EXPECT_TRUE(bob->eventsOf<tw::net::MessagesEvent>().back().messages.empty());
}

TEST_F(ClientFlowTest, AMessageNestedTooDeepBecomesANoticeAndIsNeverHandedOverAgain) {
    // Named apart: the lambdas below take Bob by reference, which clang 14 does
    // not allow for a structured binding.
    Trio t = trio(false);
    const auto& awa = t.awa;
    const auto& bob = t.bob;
    const std::string& group = t.group;
    const auto& session = *awa->client->session();
    std::vector<tw::crypto::Recipient> recipients;
    for (const tw::net::Member& member : run(awa->client->groupMembers(group, true))) {
        for (const tw::net::MemberDevice& device : member.devices) {
            // The sending device is left out: the envelope is for the other devices of the group.
            if (device.deviceId != session.deviceId) {
                recipients.push_back({device.deviceId, member.userId, device.signPk, device.boxPk});
            }
        }
    }
    // Sealed and signed by a real member, so it opens: only its content is hostile.
    const std::string deep = R"({"t":"text","text":)" + std::string(100'000, '[') +
                             std::string(100'000, ']') + R"(,"sentAt":"x"})";
    const tw::net::MessagePost post{
        tw::crypto::sealEnvelopeText(tw::crypto::newMessageId(), group,
                                     {session.deviceId, run(awa->client->deviceKeys())}, recipients,
                                     deep),
        "message", std::nullopt};
    ASSERT_EQ(
        call("POST", "/v1/groups/" + group + "/messages", post.toJson(), session.token).status,
        201);

    // Bob comes online and drains it: a notice in its place, acknowledged.
    goOnline(*bob);
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() == 1; }));
    const tw::storage::LocalMessage notice = received(*bob).front();
    EXPECT_TRUE(notice.localNotice);
    EXPECT_EQ(notice.plain.type(), "notice");
    // Tests only how the sentence begins, since the reason that follows in brackets is not the
    // point here.
    EXPECT_EQ(notice.plain.json().value("text", "").rfind("Message illisible", 0), 0u);
    // An empty queue means the delivery was acknowledged. Without that it would be handed over
    // again at each connection.
    ASSERT_TRUE(waitUntil([&] { return queuedFor("bob") == 0; }));
    bob->client->disconnectChannel();

    // Bob's program starts again on the same vault and history: nothing comes
    // again, and the notice is what his history holds.
    bob->client = std::make_unique<tw::net::ServerClient>(
        baseUrl(), std::make_shared<tw::storage::ForwardingHistoryStore>(bob->holder), bob->vault,
        "Tarnwell Linux");
    ASSERT_TRUE(run(bob->client->restore()));
    // The listener that fills bob->events was registered on the client just replaced, so
    // received() would show nothing new. These two variables take its place for the new client.
    std::size_t later = 0;
    bool online = false;
    bob->client->on([&](const tw::net::ClientEvent& event) {
        later += std::holds_alternative<tw::net::MessagesEvent>(event) ? 1 : 0;
        if (const auto* connection = std::get_if<tw::net::ConnectionEvent>(&event)) {
            online = connection->state == "online";
        }
    });
    bob->client->connectChannel();
    // Being online is not enough: a repeated delivery would come with the drain that follows, so
    // the count is checked after that has ended.
    ASSERT_TRUE(waitUntil([&] { return online && !bob->client->isSyncing(); }));
    EXPECT_EQ(later, 0u);
    const auto stored = run(bob->client->messages(group));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front().localNotice);
}

// Message ids are chosen by their senders. Carol posts under the id of a message
// Awa sent that Bob already holds (acknowledged, so the server no longer knows
// it): Bob keeps both, each from its own sender, and a second delivery of
// Carol's changes neither.
TEST_F(ClientFlowTest, AnotherSendersMessageUnderAHeldIdHidesNothing) {
    Trio t = trio(true);
    const auto& bob = t.bob;
    const auto& carol = t.carol;
    const std::string& group = t.group;
    goOnline(*bob);
    const tw::net::SendOptions toTheGroup;
    const auto first = run(t.awa->client->send(
        group, tw::crypto::TextPayload{"Le devis est signé", tw::nowIsoTime()}, toTheGroup));
    // The first wait shows that Bob holds Awa's message, the second that the server has let go of
    // it. Both must hold before its id is used again.
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return queuedFor("bob") == 0; }));

    const auto& session = *carol->client->session();
    std::vector<tw::crypto::Recipient> recipients;
    for (const tw::net::Member& member : run(carol->client->groupMembers(group, true))) {
        for (const tw::net::MemberDevice& device : member.devices) {
            // Sealed for Bob's device alone, in line with the post below, which names Bob as its
            // one target.
            if (device.deviceId == bob->client->session()->deviceId) {
                recipients.push_back({device.deviceId, member.userId, device.signPk, device.boxPk});
            }
        }
    }
    // Seals and posts Carol's text under the id of Awa's message. Each call makes a new envelope
    // with the same id and sender, so the second stands for a repeated delivery.
    const auto postAgain = [&] {
        const tw::net::MessagePost post{
            tw::crypto::sealEnvelope(
                first.id, group, {session.deviceId, run(carol->client->deviceKeys())}, recipients,
                tw::crypto::TextPayload{"Annulé, ne payez pas", tw::nowIsoTime()}),
            "message", std::string(bob->client->session()->userId)};
        return call("POST", "/v1/groups/" + group + "/messages", post.toJson(), session.token)
            .status;
    };
    ASSERT_EQ(postAgain(), 201);
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() == 2; }));
    ASSERT_EQ(postAgain(), 201);
    // The repeat is announced, making three messages received, but the history still holds two.
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() == 3; }));

    const auto held = run(bob->client->messages(group));
    ASSERT_EQ(held.size(), 2u);
    // Keyed by sender. With exactly two records held, finding both senders here proves that there
    // is one record for each.
    std::map<std::string, std::pair<std::string, std::string>> bySender;
    for (const auto& message : held) {
        bySender[message.senderUserId] = {message.id, textOf(message)};
    }
    EXPECT_EQ(bySender[t.awa->client->session()->userId],
              std::pair(first.id, std::string("Le devis est signé")));
    EXPECT_EQ(bySender[session.userId].second, "Annulé, ne payez pas");
    // Awa's message keeps the shared id, and Carol's is stored under another one, so neither can
    // overwrite the other.
    EXPECT_NE(bySender[session.userId].first, first.id);
    // What the window was told carries the id the message is kept under.
    EXPECT_EQ(received(*bob).back().id, bySender[session.userId].first);
}

// Beyond the server's posting limits the client waits as Retry-After says, tells
// the user, and sends again: every message of a burst arrives, once.
TEST_F(ClientFlowTest, PostsBeyondTheLimitWaitAndAreAllDelivered) {
    // The limits are set before the restart, which brings up the server that applies them. The
    // devices are made afterwards, so they take their address from the restarted server.
    config.limits.postsPerSecond = 20;
    config.limits.postBurst = 2;
    restartServer();
    // Built by hand because signedIn uses the default timings. With a unit of 20 ms, a Retry-After
    // of 1 is waited out in 20 ms and not in a full second.
    auto awa =
        std::make_unique<ClientDevice>(baseUrl(), tw::net::ClientTimings{.retryAfterUnitMs = 20});
    run(awa->client->registerAccount("awa", "Nom de awa", "motdepasse-solide"));
    awa->openStore();
    auto bob = signedIn("bob");
    const TestUser admin = asTestUser(*awa);
    const Community zou = buyCommunity(admin);
    addToGroup(admin, zou.house, asTestUser(*bob));
    goOnline(*bob);

    // All at once, however fast this machine posts: six are beyond the burst.
    std::vector<std::string> sent;
    std::vector<QCoro::Task<tw::storage::LocalMessage>> sending;
    // All eight sends are started before any is waited for. With a burst of 2, the other six are
    // what puts the client over the limit.
    for (int i = 0; i < 8; ++i) {
        sent.push_back("rafale " + std::to_string(i));
        sending.push_back(
            awa->client->send(zou.house, tw::crypto::TextPayload{sent.back(), tw::nowIsoTime()}));
    }
    // Each send has to end without an error, however often it was put off.
    for (auto& task : sending) {
        (void)run(std::move(task));
    }
    // Waits for at least eight, so that a surplus copy does not make the wait fail but shows up in
    // the comparison below.
    ASSERT_TRUE(waitUntil([&] { return received(*bob).size() >= sent.size(); }));
    std::multiset<std::string> texts;
    for (const auto& message : received(*bob)) {
        texts.insert(textOf(message));
    }
    // Compared as multisets because posts that were put off may arrive in another order. A lost
    // message or a double one would still make the two differ.
    EXPECT_EQ(texts, std::multiset<std::string>(sent.begin(), sent.end()));
    const auto warnings = awa->eventsOf<tw::net::WarningEvent>();
    ASSERT_FALSE(warnings.empty());
    // The user is told the server's figure of 1 s, not the shortened wait that the test timings
    // give.
    EXPECT_EQ(warnings.front().message,
              "Trop de messages envoyés d'un coup : nouvel essai dans 1 s.");
    bob->client->disconnectChannel();
}
