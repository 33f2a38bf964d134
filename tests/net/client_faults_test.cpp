// Faults found by driving ServerClient from outside: listeners removed during an
// event, deliveries that block the inbox, teardown in the middle of a receive,
// payloads reshaped, ids holding the binding separator, late answers of an ended
// session, user names in other scripts, and requests that never end.

#include "core/time_stamp.h"
#include "scripted_fixture.h"

#include <QDateTime>

using namespace tw::test;

namespace {

// A host bridge whose credential store refuses to remove anything.
class RemoveFailsBridge : public tw::storage::HostCommands {
public:
    // The secrets live in the entries map, and any command other than secret_get and secret_set
    // falls through to the throw, which is how a removal fails. The arguments are taken by value
    // so that the coroutine owns them for as long as it runs.
    QCoro::Task<Json> invokeHost(std::string command, Json args) override {
        const std::string name = args.value("name", "");
        if (command == "secret_get") {
            const auto it = entries.find(name);
            // An absent name gives a null Json, not an error, so a secret that was never stored
            // stays distinct from a store that failed.
            co_return it == entries.end() ? Json() : Json(it->second);
        }
        if (command == "secret_set") {
            entries[name] = args.value("value", "");
            co_return Json();
        }
        throw tw::Error("Platform secure storage failure: refusé");
    }
    std::map<std::string, std::string> entries;
};

// Gives the text of a text or notice payload. Another kind, or a payload that cannot be read as
// either, gives "", so comparing the result with an expected sentence is simply false for it.
std::string noticeOrText(const tw::storage::LocalMessage& m) {
    if (const auto text = m.plain.as<tw::crypto::TextPayload>()) {
        return text->text;
    }
    if (const auto notice = m.plain.as<tw::crypto::NoticePayload>()) {
        return notice->text;
    }
    return "";
}

} // namespace

TEST_F(ScriptedTest, ListenersRemovedDuringAnEventAreNotCalledAfterwards) {
    auto& client = *device.client;
    std::vector<std::string> calls;
    // Declared before the first listener, which calls it by reference, and filled two statements
    // later. It must hold the real removal before an event is emitted, since calling an empty
    // std::function throws.
    std::function<void()> removeSecond;
    auto removeFirst = client.on([&](const auto&) {
        calls.push_back("premier");
        removeSecond();
    });
    removeSecond = client.on([&](const auto&) { calls.push_back("second"); });

    // A screen that closes another screen from inside a listener.
    auto other = std::make_unique<QObject>();
    // Registered before the listener that belongs to this object, so the object is already gone
    // when that listener's turn comes in the same event.
    client.on([&](const auto&) { other.reset(); });
    int otherCalls = 0;
    client.on(other.get(), [&](const auto&) { ++otherCalls; });

    // One listener per owner: adding it again changes nothing.
    QObject owner;
    int ownerCalls = 0;
    client.on(&owner, [&](const auto&) { ++ownerCalls; });
    // The 100 tells the outcomes apart after one event: 1 means the first listener alone was kept,
    // 100 that the second replaced it, 101 that both ran.
    client.on(&owner, [&](const auto&) { ownerCalls += 100; });

    client.emitEvent(tw::net::WarningEvent{"x"});
    // Only "premier" is there because the first listener removed the second before its turn came,
    // in the very event being delivered.
    EXPECT_EQ(calls, std::vector<std::string>{"premier"});
    EXPECT_EQ(otherCalls, 0);
    EXPECT_EQ(ownerCalls, 1);
    removeFirst();
    // The second event shows that the removals last: calls stays at one entry, while the listener
    // of the living owner is still called and brings ownerCalls to 2.
    client.emitEvent(tw::net::WarningEvent{"y"});
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(ownerCalls, 2);
}

TEST_F(ScriptedTest, MalformedDeliveriesBecomeNoticesAndNeverBlockTheInbox) {
    signIn();
    // 200 deliveries that cannot even be read as records fill the first page; a
    // good one waits behind them.
    std::vector<Json> queue;
    for (int i = 0; i < 200; ++i) {
        Json bad = deliveryFromPeer("x");
        // Only this field is spoilt. The id and the group stay usable, which is what lets the
        // client store a notice in place of the message and acknowledge it.
        bad["senderDeviceId"] = i; // wrong type
        queue.push_back(bad);
    }
    queue.push_back(deliveryFromPeer("derrière", "aaaaaaaa-0000-4000-8000-000000000001"));
    std::set<std::string> acknowledged;
    // Plays an inbox that serves the first 200 entries not yet acknowledged. The first page is
    // thus all bad, and the good delivery appears once those 200 are acknowledged. A client that
    // skipped them without acknowledging would get the same page again.
    server.respond = [&](const ScriptedServer::Request& r) -> Answer {
        if (r.path == "/v1/inbox") {
            Json page = Json::array();
            for (const Json& d : queue) {
                if (!acknowledged.count(d["id"].get<std::string>()) && page.size() < 200) {
                    page.push_back(d);
                }
            }
            return ScriptedServer::json(page);
        }
        if (r.path == "/v1/inbox/ack") {
            const Json body = r.json();
            for (const Json& id : body["ids"]) {
                acknowledged.insert(id.get<std::string>());
            }
            return Answer{200, "{}"};
        }
        // Other paths get the member list with the peer's signing key, which the one good delivery
        // needs in order to be accepted.
        return ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    run(device.client->sync());
    // 200 notices and one real message. The set counts distinct ids, so each delivery must have
    // been acknowledged under its own.
    EXPECT_EQ(acknowledged.size(), 201u);
    const auto stored = run(device.client->messages("grp-1"));
    ASSERT_EQ(stored.size(), 201u);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [](const auto& m) {
                                return noticeOrText(m) ==
                                       "Message illisible (Livraison mal formée)";
                            }),
              200);

    // Deliveries without a usable id can be neither stored nor acknowledged: the
    // drain stops after the page that made no progress.
    server.requests.clear();
    server.respond = [&](const ScriptedServer::Request& r) -> Answer {
        Json page = Json::array();
        for (int i = 0; i < 200; ++i) {
            // A number as id leaves nothing to store under or to acknowledge. The server repeats
            // this full page for each request, so a drain that went on until a short page came
            // would never end.
            page.push_back(Json{{"groupId", "grp-1"}, {"id", i}});
        }
        return r.path == "/v1/inbox" ? ScriptedServer::json(page) : Answer{200, "{}"};
    };
    run(device.client->sync());
    EXPECT_EQ(server.count("GET", "/v1/inbox"), 1u);
    EXPECT_EQ(server.count("POST", "/v1/inbox/ack"), 0u);

    // Pushed, the same: a notice, acknowledged.
    server.respond = [&](const ScriptedServer::Request& r) -> Answer {
        // The inbox is now empty, so the drain that follows the connection brings nothing and the
        // acknowledgement awaited below can come only from the pushed delivery.
        return r.path == "/v1/inbox" ? Answer{200, "[]"} : Answer{200, "{}"};
    };
    acceptHello();
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }));
    server.channels.back()->sendTextMessage(
        R"({"type":"delivery","delivery":{"id":"pousse-1","groupId":"grp-1","ciphertext":[]}})");
    ASSERT_TRUE(waitUntil([&] { return server.count("POST", "/v1/inbox/ack") == 1; }));
    const auto pushed = run(device.client->messages("grp-1"));
    // Searches by id because the group already holds the 201 records of the first part.
    EXPECT_TRUE(std::any_of(pushed.begin(), pushed.end(), [](const auto& m) {
        return m.id == "pousse-1" && noticeOrText(m) == "Message illisible (Livraison mal formée)";
    }));
    device.client->disconnectChannel();
}

TEST_F(ScriptedTest, DestroyingTheClientDuringAReceiveStoresNothing) {
    signIn();
    server.respond = [&](const ScriptedServer::Request&) {
        return ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    // Holding the member list stops the receive halfway: the delivery has been handed over, but
    // its sender cannot be checked yet.
    server.hold = [](const ScriptedServer::Request& r) {
        return r.path.find("/members") != std::string::npos;
    };
    // Taken now because the history must be read after the client is gone. The holder belongs to
    // the device, so the store outlives the client.
    auto store = device.holder->store();
    // A QCoro task starts running when it is called, so the member request goes out before
    // anything waits on the task.
    auto receiving =
        device.client->receive({tw::crypto::Delivery::fromJson(deliveryFromPeer("valide"))});
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    // The answer is still held here and is never released, so the receive has to end by itself and
    // not through a late reply.
    device.client.reset();
    run(std::move(receiving)); // it ends, having stored nothing
    EXPECT_TRUE(run(store->listMessages("grp-1")).empty());
    // The peer's key must not be pinned either: a pin left by an unfinished receive would count as
    // a first contact that never took place.
    EXPECT_EQ(run(store->getPin(peer.deviceId)), std::nullopt);
}

TEST_F(ScriptedTest, PayloadsAreStoredAndSharedExactlyAsTheyCame) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack"
                   ? Answer{200, "{}"}
                   : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    // The three shapes are a text with an additional field, a text whose "text" is a number, and a
    // payload that is not an object at all. Rebuilding any of them from its parsed form would lose
    // something.
    const Json newer{{"t", "text"}, {"text", "réponse"}, {"sentAt", "s"}, {"replyTo", "m-0"}};
    const Json odd{{"t", "text"}, {"text", 12}, {"sentAt", "s"}};
    const Json array = Json::array({1, "deux"});
    std::vector<tw::crypto::Delivery> batch;
    const std::vector<Json> payloads{newer, odd, array};
    // The ids end in 1, 2 and 3, which gives each delivery its own id and lets the stored records
    // be compared by position below.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        batch.push_back(tw::crypto::Delivery::fromJson(
            deliveryOf(tw::crypto::PlainPayload(payloads[i]),
                       "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(i + 1))));
    }
    run(device.client->receive(batch));
    const auto stored = run(device.client->messages("grp-1"));
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(stored[i].plain.json(), payloads[i]);
    }
    // A share of that history keeps the fields too.
    const auto imported = run(device.client->importHistory("grp-2", [&] {
        auto records = stored;
        for (auto& r : records) {
            // The import keeps records of the group it is given, so the copies must name grp-2 to
            // be counted. The new ids set them apart from the originals.
            r.groupId = "grp-2";
            r.id += "-partagé";
        }
        return records;
    }()));
    EXPECT_EQ(imported, 3u);
    EXPECT_EQ(run(device.client->messages("grp-2"))[0].plain.json(), newer);
}

TEST_F(ScriptedTest, DeliveriesWhoseIdsHoldTheSeparatorAreRefused) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack"
                   ? Answer{200, "{}"}
                   : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    Json forged = deliveryFromPeer("x", "aaaaaaaa-0000-4000-8000-000000000001");
    forged["groupId"] = "grp|1";
    // The refusal still leaves a record in the named group and one acknowledgement, so the
    // delivery does not come back with the next drain.
    run(device.client->receive({tw::crypto::Delivery::fromJson(forged)}));
    const auto stored = run(device.client->messages("grp|1"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(noticeOrText(stored[0]), "Message illisible (Identifiant contenant « | » refusé)");
    EXPECT_EQ(server.count("POST", "/v1/inbox/ack"), 1u);
}

TEST_F(ScriptedTest, ALate401OfAnEndedSessionLeavesTheNextOneAlone) {
    signIn();
    server.respond = [](const ScriptedServer::Request& r) {
        return r.path == "/v1/home" ? Answer{401, R"({"message":"Session expirée."})"}
                                    : Answer{200, "{}"};
    };
    // Only the home request is held, so the logout that follows gets its answer while the 401 is
    // still waiting.
    server.hold = [](const ScriptedServer::Request& r) { return r.path == "/v1/home"; };
    auto old = device.client->home();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    run(device.client->logout());
    run(device.client->saveSession(tw::net::Session{"autre", "usr-2", "dev-me", "autre"}, keys));
    // The 401 arrives now, when another user's session is in place. It belongs to the token
    // "jeton-like" request sent earlier, not to this session.
    server.releaseHeld();
    // The old caller still gets its error; what must not happen is that the error reaches the new
    // session.
    EXPECT_THROW(run(std::move(old)), ApiError);
    EXPECT_EQ(device.client->session()->token, "autre");
    EXPECT_TRUE(device.eventsOf<tw::net::LogoutEvent>().empty());
}

TEST_F(ScriptedTest, A401StillSignsOutWhenTheVaultCannotForget) {
    auto bridge = std::make_shared<RemoveFailsBridge>();
    // No history store is given, since this test never reads or writes a message. The vault runs
    // over the bridge above, which accepts the session but refuses to remove it.
    tw::net::ServerClient client(server.baseUrl(), nullptr,
                                 std::make_shared<tw::storage::Vault>(bridge), "Tarnwell Linux");
    int logouts = 0;
    client.on([&](const tw::net::ClientEvent& e) {
        logouts += std::holds_alternative<tw::net::LogoutEvent>(e) ? 1 : 0;
    });
    run(client.saveSession(tw::net::Session{"jeton", "usr-me", "dev-me", "moi"}, keys));
    server.respond = [](const auto&) { return Answer{401, "{}"}; };
    // The caller must see the server's 401 and not the storage failure raised while signing out.
    EXPECT_EQ(apiErrorOf([&] { run(client.api("GET", "/v1/home")); }).status(), 401);
    EXPECT_EQ(logouts, 1);
    // The session is gone from memory although the bridge still holds its entry.
    EXPECT_FALSE(client.session().has_value());
}

TEST_F(ScriptedTest, TheEchoIsDatedWhenThePostSucceeded) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.method == "POST" ? Answer{201, R"({"id":"x"})"}
                                  : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    acceptHello();
    // The capture copies the current handler before the new one takes its place, so inner is the
    // earlier function and the call does not recurse.
    server.respond = [&, inner = server.respond](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox" ? Answer{200, "[]"} : inner(r);
    };
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }));
    // The post is held; meanwhile the group's members change, so the list is asked
    // for again after the post, and that answer is slow.
    server.hold = [](const ScriptedServer::Request& r) { return r.method == "POST"; };
    auto sending = device.client->send("grp-1", tw::crypto::TextPayload{"x", "t"});
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    server.channels.back()->sendTextMessage(
        R"({"type":"changed","scope":"members","groupId":"grp-1"})");
    // The change must have reached the client before the post is released, otherwise the list
    // would not be asked for again.
    ASSERT_TRUE(waitUntil([&] { return !device.eventsOf<tw::net::ChangedEvent>().empty(); }));
    // Replaced while the post is still held, so the next request to be caught is the member list.
    server.hold = [](const ScriptedServer::Request& r) {
        return r.path.find("/members") != std::string::npos;
    };
    const QDateTime posted = QDateTime::currentDateTimeUtc();
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    // The condition is never true, so this just lets 150 ms go by while the list is held.
    waitUntil([] { return false; }, 150); // the slow member list
    server.releaseHeld();
    const auto echo = run(std::move(sending));
    const QDateTime dated =
        QDateTime::fromString(QString::fromStdString(echo.createdAt), Qt::ISODateWithMs);
    // An echo dated after the member list would be at least 150 ms late, and one dated when the
    // post succeeded is a few milliseconds late, so 100 separates the two.
    EXPECT_LT(posted.msecsTo(dated), 100) << echo.createdAt;
    device.client->disconnectChannel();
}

TEST_F(ScriptedTest, UserNamesAreMatchedInLowerCaseInEveryScript) {
    // The remembered name begins with an accented letter. Lowering ASCII letters alone would leave
    // the É of "ÉLODIE" as it is, and the names would not match.
    run(device.vault->set("last-device", R"({"username":"élodie","deviceId":"dev-é"})"));
    server.respond = [](const auto&) {
        return ScriptedServer::json(Json{{"token", "t"}, {"userId", "u"}, {"deviceId", "dev-é"}});
    };
    run(device.client->login("ÉLODIE", "mot-de-passe"));
    // Checks the request and not the session, because the server answers "dev-é" whatever it was
    // sent.
    EXPECT_EQ(server.requests.back().json()["deviceId"], "dev-é");
    EXPECT_EQ(device.client->session()->username, "élodie");
}

TEST_F(ScriptedTest, AHungRequestEndsAtItsTimeLimitAndLaterDrainsRun) {
    ClientDevice impatient(server.baseUrl(), tw::net::ClientTimings{20, 600, 150});
    run(impatient.client->saveSession(tw::net::Session{"jeton", "usr-me", "dev-me", "moi"}, keys));
    // Comes after the session is saved, since openStore reads the user id from it.
    impatient.openStore();
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    server.hold = [](const ScriptedServer::Request& r) { return r.path == "/v1/inbox"; };
    run(impatient.client->sync()); // ends when the silent answer times out
    EXPECT_FALSE(impatient.client->isSyncing());
    server.hold = nullptr;
    // The first request is still unanswered on the server's side. This drain must send a request
    // of its own, hence the count of 2, and not take the earlier one as still running.
    run(impatient.client->sync());
    EXPECT_EQ(server.count("GET", "/v1/inbox"), 2u);
    server.releaseHeld();
}
