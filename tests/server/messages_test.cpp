/*
 * Drives the message routes over HTTP, from a post through the recipients' queues to the
 * acknowledgement that empties them. A post is accepted only when its keys name the exact set of
 * receiving devices. Each of those devices then has its own copy, which stays in its inbox until
 * that device acknowledges it. The tests share one group of three users, one of them with two
 * devices, and tell devices apart by their tokens. The last test needs no server: it checks how
 * exceptions become replies.
 */
#include "core/error.h"
#include "crypto/encoding.h"
#include "server/http.h"
#include "server/routes.h"
#include "server_fixture.h"

using namespace tw::test;
using tw::Json;

// Awa, Bob and Carol share one group, and Bob has a phone as a second device. A plain post by Awa
// must therefore name three devices: Bob's two and Carol's one. A test that adds or revokes a
// device changes that set.
class MessagesTest : public ServerTest {
protected:
    // The order matters: the base class sets up first, and Bob must be registered before he can
    // have a second device. Awa creates the group, and the history tests count on her being its
    // admin.
    void SetUp() override {
        ServerTest::SetUp();
        awa = registerUser("awa");
        bob = registerUser("bob");
        bobPhone = secondDevice(bob);
        carol = registerUser("carol");
        const SharedGroup shared = groupWith(awa, {bob, carol});
        zou = shared.community;
        group = shared.id;
    }

    // Reads one page of the queue of the device that owns the token. Reading removes nothing, so a
    // test may call this repeatedly and see the same copies until they are acknowledged.
    Json inbox(const TestUser& user) {
        return call("GET", "/v1/inbox", std::nullopt, user.token).body;
    }

    // bobPhone has Bob's user id but its own device id, keys and token, hence its own inbox.
    TestUser awa, bob, bobPhone, carol;
    Community zou;
    std::string group;
};

// The key set must match in both directions: a device too few or too many gives 409, so that a
// sender with an outdated member list learns of it instead of leaving someone out.
TEST_F(MessagesTest, KeysMustNameExactlyTheOtherDevices) {
    // The sender's other device is a recipient like the rest. Only the device that posts is left
    // out, because it already has the text.
    const TestUser awaPhone = secondDevice(awa);
    const std::vector<std::string> all{bob.deviceId, bobPhone.deviceId, carol.deviceId,
                                       awaPhone.deviceId};
    const std::pair<const char*, std::vector<std::string>> refused[] = {
        {"missing device", {bob.deviceId, bobPhone.deviceId, carol.deviceId}},
        {"extra device",
         {bob.deviceId, bobPhone.deviceId, carol.deviceId, awaPhone.deviceId, "dev-inconnu"}},
        {"own device included",
         {bob.deviceId, bobPhone.deviceId, carol.deviceId, awaPhone.deviceId, awa.deviceId}},
        {"no keys", {}},
    };
    for (const auto& [what, devices] : refused) {
        const Response response = post(awa, group, devices);
        EXPECT_EQ(response.status, 409) << what;
        EXPECT_EQ(response.body["error"], "RECIPIENTS_CHANGED") << what;
        EXPECT_FALSE(response.body.value("message", "").empty());
    }
    // A refused post must leave no copy behind, even for the devices it named correctly.
    EXPECT_TRUE(inbox(bob).empty());
    EXPECT_EQ(post(awa, group, all).status, 201);
    EXPECT_EQ(inbox(bob).size(), 1u);
    EXPECT_EQ(inbox(awaPhone).size(), 1u);
    EXPECT_TRUE(inbox(awa).empty());

    // A history share to one member names only that member's devices.
    EXPECT_EQ(post(awa, group, all, bob.userId, "history").status, 409);
    EXPECT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId}, bob.userId, "history").status,
              201);
    EXPECT_EQ(inbox(carol).size(), 1u);
    // Bob's phone now holds the message and the history share. Carol still has one copy, because
    // the share was addressed to Bob alone.
    EXPECT_EQ(inbox(bobPhone).size(), 2u);
}

// The setting starts out as "admins", then moves to "all" and to "off". Each step is tried with a
// sender whose answer depends on it: Carol is refused at first and accepted under "all", and under
// "off" even Awa is refused.
TEST_F(MessagesTest, HistorySharesFollowTheGroupSetting) {
    const std::vector<std::string> bobs{bob.deviceId, bobPhone.deviceId};
    const std::string settings = "/v1/groups/" + group + "/settings";
    EXPECT_EQ(post(awa, group, bobs, std::nullopt, "history").status, 400); // no addressee
    EXPECT_EQ(post(awa, group, bobs, bob.userId, "history").status, 201);   // "admins", by an admin
    EXPECT_EQ(post(carol, group, bobs, bob.userId, "history").status, 403); // not by a member
    call("POST", settings, Json{{"historyShare", "all"}}, awa.token);
    EXPECT_EQ(post(carol, group, bobs, bob.userId, "history").status, 201);
    call("POST", settings, Json{{"historyShare", "off"}}, awa.token);
    EXPECT_EQ(post(awa, group, bobs, bob.userId, "history").status, 403);
    // The setting governs history shares only, so an ordinary message still passes while it is
    // "off".
    EXPECT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}).status, 201);
}

// The first depth is just past the parser's limit, and the second is deep enough to threaten the
// stack of a parser that recurses without one. Both must end as a plain 400.
TEST_F(MessagesTest, BodiesNestedTooDeepAreRefusedAndTheServerLives) {
    for (const int depth : {tw::json::kMaxDepth + 1, 120'000}) {
        const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
        // The body goes out as raw text, because the nested value is built as characters and not
        // as a Json object.
        const Response refused =
            raw("POST", "/v1/groups/" + group + "/messages", "{\"keys\":" + deep + "}", awa.token);
        EXPECT_EQ(refused.status, 400) << depth;
        EXPECT_EQ(refused.body["error"], "INVALID_BODY");
    }
    // A normal request afterwards shows that the process survived both bodies.
    EXPECT_EQ(call("GET", "/v1/inbox", std::nullopt, bob.token).status, 200);
}

// Each case copies a valid body and changes a single field. The unchanged body is accepted at the
// end, which shows that each refusal came from its one change.
TEST_F(MessagesTest, PostIsValidated) {
    const std::vector<std::string> all{bob.deviceId, bobPhone.deviceId, carol.deviceId};
    Json keys = Json::object();
    for (const auto& id : all) {
        keys[id] = "a2V5";
    }
    const Json valid{{"id", tw::crypto::newMessageId()},
                     {"groupId", group},
                     {"senderDeviceId", awa.deviceId},
                     {"nonce", "bm9uY2U="},
                     {"ciphertext", "Yw=="},
                     {"signature", "c2ln"},
                     {"keys", keys},
                     {"kind", "message"}};
    // The statuses separate the reasons: 400 for a malformed field or a groupId that differs from
    // the path, 403 for a sending device that is not the caller's, 404 for an unknown addressee
    // and 413 for a field that is too long. The long text has 1048580 characters, four above the
    // limit of 1048576, and its length is still a multiple of four as base64 requires, so only its
    // size is at fault.
    const std::pair<int, std::function<void(Json&)>> cases[] = {
        {400, [](Json& b) { b["id"] = "pas-un-uuid"; }},
        {400, [&](Json& b) { b["groupId"] = zou.house; }},
        {403, [&](Json& b) { b["senderDeviceId"] = bob.deviceId; }},
        {400, [](Json& b) { b["kind"] = "spam"; }},
        {400, [](Json& b) { b.erase("ciphertext"); }},
        {400, [](Json& b) { b["keys"] = Json::array(); }},
        {400, [&](Json& b) { b["keys"][bob.deviceId] = 5; }},
        {404, [](Json& b) { b["toUserId"] = "usr-inconnu"; }},
        {413, [](Json& b) { b["ciphertext"] = std::string((1 << 20) + 4, 'A'); }},
    };
    for (const auto& [status, change] : cases) {
        Json body = valid;
        change(body);
        EXPECT_EQ(call("POST", "/v1/groups/" + group + "/messages", body, awa.token).status, status)
            << body.dump();
    }
    EXPECT_EQ(call("POST", "/v1/groups/" + group + "/messages", valid, awa.token).status, 201);

    // The same excess again, this time for the wording: the answer must name the field and the
    // limit.
    Json tooLarge = valid;
    tooLarge["id"] = tw::crypto::newMessageId();
    tooLarge["ciphertext"] = std::string((1 << 20) + 4, 'A');
    EXPECT_EQ(
        call("POST", "/v1/groups/" + group + "/messages", tooLarge, awa.token).body["message"],
        "Champ « ciphertext » trop grand : 1048576 caractères au plus.");
}

// Message ids are chosen by clients and seen by recipients, so an id in the queue belongs to the
// sender who used it first.
TEST_F(MessagesTest, AQueuedIdIsNeverTakenOverByAnotherSender) {
    const std::string id = tw::crypto::newMessageId();
    ASSERT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}, {}, "message", id)
                  .status,
              201);
    // Bob saw the id; a post of his under it would replace Awa's message for Carol.
    const Response taken =
        post(bob, group, {awa.deviceId, bobPhone.deviceId, carol.deviceId}, {}, "message", id);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["error"], "MESSAGE_ID_TAKEN");
    EXPECT_EQ(taken.body["message"],
              "Cet identifiant de message est déjà utilisé par un autre expéditeur.");
    // Carol's copy must still be the one from Awa, not just any single message.
    const Json carolInbox = inbox(carol);
    ASSERT_EQ(carolInbox.size(), 1u);
    EXPECT_EQ(carolInbox[0]["senderUserId"], awa.userId);
    // The sender's own post under its id again still goes through.
    EXPECT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}, {}, "message", id)
                  .status,
              201);
    // Posting again under the same id replaces or keeps the copy and never adds one, so a client
    // that got no answer can simply retry.
    EXPECT_EQ(inbox(carol).size(), 1u);
}

TEST_F(MessagesTest, AcknowledgementIdsMustBeTexts) {
    ASSERT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}).status, 201);
    const std::string id = inbox(bob)[0]["id"];
    // The second list mixes a real id with a number. The whole body must be refused, not just the
    // bad element, or Bob's message would be gone despite the 400.
    for (const Json& ids : {Json::array({1, 2}), Json::array({id, 3}), Json::array({nullptr})}) {
        const Response refused = call("POST", "/v1/inbox/ack", Json{{"ids", ids}}, bob.token);
        EXPECT_EQ(refused.status, 400) << ids.dump();
        EXPECT_FALSE(refused.body.value("message", "").empty());
    }
    EXPECT_EQ(inbox(bob).size(), 1u); // nothing of a refused body was acknowledged
}

// Goes the whole way with real keys: seal for three devices, post, read as one of them, open,
// acknowledge.
TEST_F(MessagesTest, DeliveriesCarryTheEnvelopeAndAreDeliveredOnce) {
    const tw::crypto::Sender sender{awa.deviceId, awa.keys};
    std::vector<tw::crypto::Recipient> recipients;
    for (const TestUser* u : {&bob, &bobPhone, &carol}) {
        recipients.push_back({u->deviceId, u->userId, u->keys.signPk, u->keys.boxPk});
    }
    const tw::crypto::Envelope envelope =
        tw::crypto::sealEnvelope(tw::crypto::newMessageId(), group, sender, recipients,
                                 tw::crypto::TextPayload{"Bonjour", "2026-12-13T10:00:00.000Z"});
    Json body = envelope.toJson();
    // The kind travels beside the envelope's own fields and is added here for the route.
    body["kind"] = "message";
    ASSERT_EQ(call("POST", "/v1/groups/" + group + "/messages", body, awa.token).status, 201);

    const Json page = inbox(bobPhone);
    ASSERT_EQ(page.size(), 1u);
    const auto delivery = tw::crypto::Delivery::fromJson(page[0]);
    EXPECT_EQ(delivery.senderUserId, awa.userId);
    // A time such as 2026-12-13T10:00:00.000Z has 24 characters: UTC with milliseconds. The fixed
    // width is what lets times be compared as plain text.
    EXPECT_EQ(delivery.createdAt->size(), 24u);
    EXPECT_EQ(delivery.createdAt->back(), 'Z');
    // Opening takes the key wrapped for this device, the device's own keys, and the sender's
    // public signing key to check the signature.
    const auto opened =
        tw::crypto::openEnvelope(delivery, *delivery.wrappedKey, bobPhone.keys, awa.keys.signPk);
    EXPECT_EQ(opened.as<tw::crypto::TextPayload>()->text, "Bonjour");

    // Acknowledging removes only the caller's copy.
    EXPECT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", {envelope.id}}}, bobPhone.token).status,
              200);
    EXPECT_TRUE(inbox(bobPhone).empty());
    EXPECT_EQ(inbox(bob).size(), 1u);
    EXPECT_EQ(inbox(carol).size(), 1u);
}

// Bob empties 450 messages page by page. Acknowledging is what moves him forward: without it the
// next read would return the same page, and the loop would not end.
TEST_F(MessagesTest, InboxPagesByTwoHundredOldestFirst) {
    config.limits.postBurst = 1000; // faster than any person posts
    // The limits were changed after SetUp had started the server, so it has to start again to take
    // them up.
    restartServer();
    const std::vector<std::string> all{bob.deviceId, bobPhone.deviceId, carol.deviceId};
    for (int i = 0; i < 450; ++i) {
        ASSERT_EQ(post(awa, group, all).status, 201);
    }
    std::vector<std::size_t> pages;
    std::set<std::string> seen;
    std::string lastCreatedAt;
    for (;;) {
        const Json page = inbox(bob);
        pages.push_back(page.size());
        Json ids = Json::array();
        for (const Json& delivery : page) {
            // insert() reports false for an id seen before, so this fails if a delivery comes back
            // after its acknowledgement.
            EXPECT_TRUE(seen.insert(delivery["id"]).second);
            // Equal times are allowed, as two posts can fall within the same millisecond. The
            // empty starting text sorts before any time.
            EXPECT_GE(delivery["createdAt"].get<std::string>(), lastCreatedAt);
            lastCreatedAt = delivery["createdAt"];
            ids.push_back(delivery["id"]);
        }
        // In two parts of uneven sizes, as a device that acknowledges as it stores.
        const auto cut =
            ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(123, ids.size()));
        for (const Json& part :
             {Json(std::vector<Json>(ids.begin(), cut)), Json(std::vector<Json>(cut, ids.end()))}) {
            EXPECT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", part}}, bob.token).status, 200);
        }
        // A short page means that the queue is drained. A total that is an exact multiple of 200
        // would end with one empty page.
        if (page.size() < 200) {
            break;
        }
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{200, 200, 50}));
    // Carol acknowledged nothing: she still gets a full first page, whatever Bob removed from his
    // own queue.
    EXPECT_EQ(inbox(carol).size(), 200u);
}

TEST_F(MessagesTest, QueuedDeliveriesSurviveARestart) {
    ASSERT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}).status, 201);
    // The tokens from before the restart are used after it, so sessions must survive as well as
    // deliveries.
    restartServer();
    EXPECT_EQ(inbox(bob).size(), 1u);
    // Three members, not four: Bob's two devices belong to one member.
    EXPECT_EQ(
        call("GET", "/v1/groups/" + group + "/members", std::nullopt, carol.token).body.size(), 3u);
    // The periodic work of a start keeps what has not expired (and, like every
    // statement here, uses its index).
    tw::server::purgeExpiredDeliveries(server->core());
    tw::server::resumePendingPayments(server->core());
    EXPECT_EQ(inbox(bob).size(), 1u);
}

// After the revocation the old key set is one device too many and gives 409, and the set without
// the phone passes. The phone's token stops working at once, and no member entry lists the device
// any more.
TEST_F(MessagesTest, RevokedDeviceLeavesTheRecipientSetAndItsQueue) {
    ASSERT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}).status, 201);
    ASSERT_EQ(call("DELETE", "/v1/devices/" + bobPhone.deviceId, std::nullopt, bob.token).status,
              200);
    EXPECT_EQ(post(awa, group, {bob.deviceId, bobPhone.deviceId, carol.deviceId}).status, 409);
    EXPECT_EQ(post(awa, group, {bob.deviceId, carol.deviceId}).status, 201);
    const Json overview = call("GET", "/v1/inbox", std::nullopt, bobPhone.token).body;
    EXPECT_EQ(overview["error"], "UNAUTHENTICATED");
    for (const Json& member :
         call("GET", "/v1/groups/" + group + "/members", std::nullopt, awa.token).body) {
        for (const Json& device : member["devices"]) {
            EXPECT_NE(device["deviceId"], bobPhone.deviceId);
        }
    }
}

// failureReply() takes any exception and chooses the reply by its type, so it can be tested
// without a request.
TEST(ServerFailures, InternalErrorsAnswerAGenericFrenchTextAndOwnErrorsTheirs) {
    const auto reply = [](std::exception_ptr e) {
        return tw::server::failureReply(std::move(e), "GET /v1/x");
    };
    // The text of a standard exception describes the inside of the program, so the caller gets a
    // fixed message instead.
    const auto internal =
        reply(std::make_exception_ptr(std::runtime_error("vector::_M_range_check")));
    EXPECT_EQ(internal.status, 500);
    EXPECT_EQ(internal.body,
              (Json{{"error", "INTERNAL"}, {"message", "Erreur interne du serveur."}}));
    // A tw::Error is written for the reader: its text goes out unchanged, with status 400.
    const auto own = reply(std::make_exception_ptr(tw::Error("Donnée invalide : JSON illisible")));
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(own.body["message"], "Donnée invalide : JSON illisible");
    // An ApiFailure brings its own status and code, and both must reach the caller.
    const auto refused =
        reply(std::make_exception_ptr(tw::server::ApiFailure(403, "FORBIDDEN", "Interdit.")));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "FORBIDDEN");
}
