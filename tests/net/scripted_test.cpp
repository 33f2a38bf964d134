// ServerClient against a scripted server: what the reference server never does.

#include "scripted_fixture.h"

using namespace tw::test;

// Each row is the answer to one GET on the same path. The total of requests at the end therefore
// also shows that no row, not even a 502 or 503, makes the client send a GET twice.
TEST_F(ScriptedTest, AnswersMapToResultsAndErrors) {
    // `result` picks the branch: when set, the call must return that value and the three error
    // fields go unread; when empty, the call must throw an ApiError carrying them.
    struct Case {
        int status;
        QByteArray body;
        std::optional<Json> result;
        int errorStatus;
        std::string code;
        std::string message;
    };
    // A success whose body is missing or is not JSON yields an empty object, not an error. On a
    // failure, the text must come from a usable "message": the 409 without "error" keeps its
    // message and gets the code "ERROR", while the 500 whose fields are null is treated like a
    // proxy's page.
    const Case cases[] = {
        {204, "", Json::object(), 0, "", ""},
        {200, "pas du json", Json::object(), 0, "", ""},
        {201, R"({"id":"x"})", Json{{"id", "x"}}, 0, "", ""},
        {400, R"({"error":"X","message":"Refusé."})", std::nullopt, 400, "X", "Refusé."},
        {409, R"({"message":"Déjà là."})", std::nullopt, 409, "ERROR", "Déjà là."},
        {503, R"({"error":"UNAVAILABLE","message":"Du serveur."})", std::nullopt, 503,
         "UNAVAILABLE", "Du serveur."},
        // No error of the server's own: a proxy's page, said for what it means.
        {503, "", std::nullopt, 503, "ERROR",
         "Serveur Tarnwell momentanément indisponible : réessaie dans quelques instants."},
        {413, "<html><h1>413 Request Entity Too Large</h1></html>", std::nullopt, 413, "ERROR",
         "Document ou message trop gros pour le serveur (limite du proxy)"},
        {502, "<html><h1>502 Bad Gateway</h1></html>", std::nullopt, 502, "ERROR",
         "Le serveur Tarnwell ne répond pas derrière son proxy"},
        {400, "<html><h1>400 Bad Request</h1></html>", std::nullopt, 400, "ERROR",
         "Requête refusée par le proxy du serveur Tarnwell (erreur 400)."},
        {500, R"({"error":null,"message":null})", std::nullopt, 500, "ERROR",
         "Le proxy du serveur Tarnwell n'a pas pu transmettre la requête (erreur 500)."},
        {302, "", std::nullopt, 302, "ERROR", "Erreur 302"},
    };
    for (const Case& c : cases) {
        // The lambda refers to the row of this turn, so the request has to be over before the next
        // turn begins. Both branches below run it to its end.
        server.respond = [&](const auto&) { return Answer{c.status, c.body}; };
        if (c.result) {
            EXPECT_EQ(run(device.client->api("GET", "/v1/x")), *c.result) << c.status;
        } else {
            const ApiError error = apiErrorOf([&] { run(device.client->api("GET", "/v1/x")); });
            EXPECT_EQ(error.status(), c.errorStatus);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_EQ(server.count("GET", "/v1/x"), std::size(cases)); // never repeated

    // A client of its own, pointed at a local port where nothing is expected to listen. Status 0
    // sets this failure apart from the HTTP errors above: no answer came, so there is no status to
    // report.
    ClientDevice offline("http://127.0.0.1:1");
    const ApiError error = apiErrorOf([&] { run(offline.client->api("GET", "/v1/home")); });
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.code(), "NETWORK");
    EXPECT_EQ(std::string(error.what()), "Serveur Tarnwell injoignable. Vérifie ta connexion.");
}

TEST_F(ScriptedTest, SendsOnlyTheHeadersItShould) {
    server.respond = [](const auto&) { return Answer{200, "{}"}; };
    // Sent before signIn() on purpose: requests[0] is the sample without a session, and the two
    // after it are the samples with one.
    run(device.client->api("GET", "/v1/a"));
    signIn();
    run(device.client->api("POST", "/v1/b", Json{{"k", 1}}));
    run(device.client->api("DELETE", "/v1/c"));
    // Fatal, unlike the checks around it, because the lines below index the first three requests.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_TRUE(server.requests[0].authorization.isEmpty());
    EXPECT_TRUE(server.requests[0].contentType.isEmpty());
    EXPECT_EQ(server.requests[1].authorization, "Bearer jeton");
    EXPECT_EQ(server.requests[1].contentType, "application/json");
    EXPECT_EQ(server.requests[1].body, R"({"k":1})");
    EXPECT_TRUE(server.requests[2].contentType.isEmpty());
    EXPECT_TRUE(server.requests[2].body.isEmpty());
    // The whole set: what HTTP itself needs, and nothing the client adds of its own.
    using Names = std::vector<QByteArray>;
    // Takes its list by value, so sorting leaves the recorded order untouched. Sorting both sides
    // makes the comparison about which headers are there, not about their order.
    const auto sorted = [](Names names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(server.requests[0].headerNames), sorted(Names{"host"}));
    // The two content headers come with a body and go with it: the POST has both, while the GET
    // above and the DELETE below have neither. An extra header added by the network library would
    // fail these comparisons too.
    EXPECT_EQ(sorted(server.requests[1].headerNames),
              sorted(Names{"host", "authorization", "content-type", "content-length"}));
    EXPECT_EQ(sorted(server.requests[2].headerNames), sorted(Names{"host", "authorization"}));
}

TEST_F(ScriptedTest, A401EndsTheSessionOnceButNotOnLogoutOrWithoutSession) {
    server.respond = [](const auto&) {
        return Answer{401, R"({"error":"UNAUTHENTICATED","message":"Session expirée."})"};
    };
    // Without a session: only an error.
    EXPECT_EQ(std::string(apiErrorOf([&] { run(device.client->login("awa", "mauvais")); }).what()),
              "Session expirée.");
    // A refused password must not look like the end of a session: no session existed, so no event
    // may tell the interface that one was lost.
    EXPECT_TRUE(device.eventsOf<tw::net::LogoutEvent>().empty());
    EXPECT_TRUE(run(device.vault->get("device-keys")).has_value()); // keys made before the request

    signIn();
    // Both calls are made before either is waited for, so two 401 answers concern the same
    // session. Each caller gets its own error, yet the pair must produce a single LogoutEvent.
    auto first = device.client->api("GET", "/v1/home");
    auto second = device.client->api("GET", "/v1/devices");
    EXPECT_EQ(apiErrorOf([&] { run(std::move(first)); }).status(), 401);
    EXPECT_EQ(apiErrorOf([&] { run(std::move(second)); }).status(), 401);
    EXPECT_EQ(device.eventsOf<tw::net::LogoutEvent>().size(), 1u);
    EXPECT_FALSE(device.client->session().has_value());
    // The end of the session clears it in memory and in the vault, but "last-device" stays: a
    // later login under the same name needs it to offer the device again.
    EXPECT_EQ(run(device.vault->get("session")), std::nullopt);
    EXPECT_TRUE(run(device.vault->get("last-device")).has_value());

    // Signing out with an expired token: the request is made, its 401 ignored, no event.
    signIn();
    // The server still answers 401 to everything here. run() must return without throwing, and the
    // event count stays at the 1 left by the first part of the test.
    run(device.client->logout());
    EXPECT_EQ(server.count("POST", "/v1/auth/logout"), 1u);
    EXPECT_EQ(device.eventsOf<tw::net::LogoutEvent>().size(), 1u);
    // Nothing is left to restore, so the 401 did not stop the logout from clearing what was
    // stored.
    EXPECT_FALSE(run(device.client->restore()));
}

TEST_F(ScriptedTest, LoginOffersTheLastDeviceOnlyToTheSameUserName) {
    int logins = 0;
    // The device id is built from the name in the request, so a later request shows which login
    // its deviceId came from: "awa" gets "dev-awa", "bob" gets "dev-bob".
    server.respond = [&](const ScriptedServer::Request& r) {
        ++logins;
        return ScriptedServer::json(
            Json{{"token", "t" + std::to_string(logins)},
                 {"userId", "u"},
                 {"deviceId", "dev-" + r.json()["username"].get<std::string>()}});
    };
    run(device.client->login("awa", "motdepasse"));
    const Json firstBody = server.requests[0].json();
    EXPECT_FALSE(firstBody.contains("deviceId"));
    EXPECT_EQ(firstBody["device"]["name"], "Tarnwell Linux");
    const std::string signPk = firstBody["device"]["signPk"];

    // Same user in capitals: the name is compared without regard to case, so the device from the
    // first answer is offered, and the session keeps the name in lower case.
    run(device.client->login("AWA", "motdepasse"));
    EXPECT_EQ(server.requests[1].json()["deviceId"], "dev-awa");
    EXPECT_EQ(server.requests[1].json()["device"]["signPk"], signPk); // same installation keys
    EXPECT_EQ(device.client->session()->username, "awa");

    run(device.client->login("bob", "motdepasse"));
    // Another name gets no deviceId, since the remembered device belongs to awa.
    EXPECT_FALSE(server.requests[2].json().contains("deviceId"));
    // The record holds one pair, the latest login's. Bob's replaces awa's instead of being added
    // to it.
    EXPECT_EQ(Json::parse(run(device.vault->get("last-device"))->str()),
              (Json{{"username", "bob"}, {"deviceId", "dev-bob"}}));
}

TEST_F(ScriptedTest, RestoreNeedsBothSessionAndKeys) {
    // The steps add one piece at a time: empty vault, session alone, then session and keys. The
    // third alone may succeed.
    EXPECT_FALSE(run(device.client->restore()));
    run(device.vault->set("session",
                          R"({"token":"t","userId":"u","deviceId":"d","username":"a"})"));
    EXPECT_FALSE(run(device.client->restore()));
    run(device.vault->set("device-keys", keys.toJsonText()));
    EXPECT_TRUE(run(device.client->restore()));
    EXPECT_EQ(device.client->session()->deviceId, "d");
    run(device.vault->remove("session"));
    // The opposite half, keys without a session, needs a second device with its own vault: the
    // first one already holds a restored session in memory.
    ClientDevice other(server.baseUrl());
    run(other.vault->set("device-keys", keys.toJsonText()));
    EXPECT_FALSE(run(other.client->restore()));
    run(other.vault->set("session", "{pas du json"));
    // A session that is absent gives false, but one that is present and unreadable throws, so
    // callers can tell "not signed in" from "stored data damaged".
    EXPECT_THROW(run(other.client->restore()), tw::Error);
}

TEST_F(ScriptedTest, Close4001AfterHelloEndsTheSession) {
    signIn();
    // The close is sent in reply to the first text frame, which comes once the channel is open, so
    // this is a refusal of the session and not a failed connection. 4001 lies in the range
    // WebSocket leaves to applications, so Qt's enum has no name for it and a cast is needed.
    server.onFrame = [](QWebSocket* socket, const Json&) {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(4001));
    };
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return !device.eventsOf<tw::net::LogoutEvent>().empty(); }));
    // "online" is absent because no "ready" was sent. The logout has to be the last event, after
    // "offline", so a listener that reacts to it finds the connection state already settled.
    EXPECT_EQ(device.connectionStates(), (std::vector<std::string>{"connecting", "offline"}));
    EXPECT_EQ(device.events.back().index(), tw::net::ClientEvent(tw::net::LogoutEvent{}).index());
    EXPECT_EQ(run(device.vault->get("session")), std::nullopt);
    // -1 means that no reconnection is planned. With the session over, another attempt would have
    // nothing to present.
    EXPECT_EQ(device.client->scheduledReconnectMs(), -1);
}

TEST_F(ScriptedTest, ReconnectionDelaysDoubleToTheCeilingAndResetOnReady) {
    signIn();
    // The delay after which each reconnection started.
    std::vector<int> delays;
    // Records one delay for each break. The listener refers to the local `delays`, which must
    // outlive the breaks it counts.
    device.client->on([&](const tw::net::ClientEvent& event) {
        const auto* c = std::get_if<tw::net::ConnectionEvent>(&event);
        if (c && c->state == "offline") {
            // Read on the next turn of the event loop, not inside the event: by then the client
            // has finished handling the break, whether it plans the reconnection before or after
            // announcing "offline".
            QTimer::singleShot(0, [&] { delays.push_back(device.client->scheduledReconnectMs()); });
        }
    });
    // Every channel is closed before "ready", as by a server that is going down.
    server.onChannel = [](QWebSocket* socket) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    };
    device.client->connectChannel();
    // Seven breaks are awaited because the loop below reads delays[0] to delays[6]; fewer would
    // index past the end.
    ASSERT_TRUE(waitUntil([&] { return delays.size() >= 7; }));
    // Each in the second half of its delay, so that devices dropped together spread out.
    const std::vector<int> ceilings{20, 40, 80, 160, 320, 600, 600};
    // The ceiling starts at 20 and doubles: 20, 40, 80, 160, 320, then 640 is cut to 600 and stays
    // there. The third delay, for example, may fall anywhere from 40 to 80. Bounds are checked
    // instead of exact values because the delay varies within that half.
    for (std::size_t i = 0; i < ceilings.size(); ++i) {
        EXPECT_GE(delays[i], ceilings[i] / 2) << i;
        EXPECT_LE(delays[i], ceilings[i]) << i;
    }

    // A "ready" sets the delay back; a normal close by the server is a break too.
    server.onChannel = nullptr;
    // Comes after onChannel is removed, since a channel closed on opening would not live long
    // enough to receive its "ready".
    acceptHello();
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }, 10000));
    // Drops the delays of the long series, so that front() is the one set by the close that
    // follows.
    delays.clear();
    server.channels.back()->close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(waitUntil([&] { return !delays.empty(); }));
    // Back in the first range, 10 to 20. Without the reset, the delay would still lie between 300
    // and 600.
    EXPECT_GE(delays.front(), 10);
    EXPECT_LE(delays.front(), 20);

    // Cancels the pending attempt as well as the channel; otherwise a timer would still be running
    // when the test ends.
    device.client->disconnectChannel();
    EXPECT_EQ(device.client->scheduledReconnectMs(), -1);
}

TEST_F(ScriptedTest, ARefusedUpgradeIsTriedAgainWithTheUsualDelays) {
    signIn();
    // Each refusal is said once, with the first "offline" of its series, in words.
    const std::pair<int, std::string> refusals[] = {
        {503, "Serveur Tarnwell momentanément indisponible : réessaie dans quelques instants."},
        {502, "Le serveur Tarnwell ne répond pas derrière son proxy"},
        {426, "Requête refusée par le proxy du serveur Tarnwell (erreur 426)."},
    };
    for (const auto& [status, text] : refusals) {
        server.refuseUpgradeWith = status;
        const int before = server.upgradeRequests;
        // Marks where this status begins in the event list, so the messages of the earlier
        // statuses are not counted again below.
        const std::size_t eventsBefore = device.eventsOf<tw::net::ConnectionEvent>().size();
        device.client->connectChannel();
        // Three upgrades for one connectChannel() prove that a refusal does not end the attempts.
        // They also give the problem text several chances to be repeated, which the check further
        // down forbids.
        ASSERT_TRUE(waitUntil([&] { return server.upgradeRequests >= before + 3; }, 10000))
            << status;
        EXPECT_EQ(device.connectionStates().back() == "online", false);
        // Stops the series before its events are read, so that no attempt from this status runs
        // into the next one. The connectChannel() of the next turn then starts a new series, which
        // may speak again.
        device.client->disconnectChannel();
        EXPECT_EQ(device.client->scheduledReconnectMs(), -1);
        std::vector<std::string> problems;
        const auto events = device.eventsOf<tw::net::ConnectionEvent>();
        for (std::size_t i = eventsBefore; i < events.size(); ++i) {
            if (!events[i].problem.empty()) {
                problems.push_back(events[i].problem);
            }
        }
        // One text in all, although at least three attempts were refused: the "offline" events
        // after the first carry an empty problem.
        EXPECT_EQ(problems, std::vector<std::string>{text}) << status;
    }
    // The server is back: the next attempt gets through.
    server.refuseUpgradeWith.reset();
    acceptHello();
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }, 10000));
}

// A server that takes the channel and never answers its hello (flooded after a
// restart, or a proxy holding the connection): the device gives the channel up
// after its deadline, says it is offline, and opens another that gets through.
TEST_F(ScriptedTest, AChannelNeverMadeReadyIsOpenedAgain) {
    // Only the deadline for opening a channel differs from the usual test timings. They are given
    // when the client is built, hence a separate device.
    tw::net::ClientTimings timings = kFast;
    timings.channelOpenMs = 150;
    ClientDevice impatient{server.baseUrl(), timings};
    // Saving a session directly replaces a login, so no request is needed before the channel
    // opens.
    run(impatient.client->saveSession(tw::net::Session{"jeton", "usr-me", "dev-me", "moi"}, keys));
    impatient.openStore();
    int hellos = 0;
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    server.onFrame = [&](QWebSocket* socket, const Json& frame) {
        // The counter moves on "hello" frames alone, because && skips the increment for other
        // types. The first hello makes it 1 and gets no reply; the second makes it 2 and gets
        // "ready".
        if (frame.value("type", "") == "hello" && ++hellos > 1) {
            socket->sendTextMessage(R"({"type":"ready"})"); // only the second channel's
        }
    };
    impatient.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return impatient.connectionStates().back() == "online"; }, 10000));
    EXPECT_EQ(hellos, 2);
    EXPECT_EQ(impatient.connectionStates(),
              (std::vector<std::string>{"connecting", "offline", "connecting", "online"}));
    const auto events = impatient.eventsOf<tw::net::ConnectionEvent>();
    // events[1] is the "offline" caused by the deadline. It carries the same words as an
    // unreachable server, since from the device's side a silent channel amounts to that.
    EXPECT_EQ(events[1].problem, "Serveur Tarnwell injoignable. Vérifie ta connexion.");
    // Once online, no attempt may remain planned, or it would open a second channel beside the
    // working one.
    EXPECT_EQ(impatient.client->scheduledReconnectMs(), -1);
    impatient.client->disconnectChannel();
}

TEST_F(ScriptedTest, DisconnectAndForgetCloseWithoutReconnecting) {
    signIn();
    acceptHello();
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    device.client->connectChannel();
    // The two states are "connecting" and "online"; the third one awaited below is the "offline"
    // that disconnectChannel() brings about.
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().size() == 2; }));
    device.client->disconnectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().size() == 3; }));
    EXPECT_EQ(device.connectionStates().back(), "offline");
    EXPECT_EQ(device.client->scheduledReconnectMs(), -1);

    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }));
    const auto before = device.connectionStates().size();
    run(device.client->forget());
    EXPECT_FALSE(device.client->hasChannel());
    // This wait is meant to run out: for 200 ms after forget(), no further state may be announced.
    // That differs from disconnectChannel(), which does announce "offline".
    EXPECT_FALSE(waitUntil([&] { return device.connectionStates().size() > before; }, 200));
    EXPECT_EQ(device.client->scheduledReconnectMs(), -1);

    device.client->connectChannel(); // no session: nothing at all
    EXPECT_EQ(device.connectionStates().size(), before);
}

TEST_F(ScriptedTest, InboxIsDrainedPageByPageWithAcknowledgements) {
    signIn();
    // 450 ends on a short page of 50, which tells the client that the inbox is empty. 200 fills
    // its one page exactly, so the client can't know it is done and must ask again.
    for (const int total : {450, 200}) {
        server.requests.clear();
        int remaining = total;
        std::vector<Json> queue;
        queue.reserve(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i) {
            queue.push_back(deliveryFromPeer("message " + std::to_string(i)));
        }
        // Moves on acknowledgement, not when a page is sent. A client that asked again without
        // acknowledging would get the same page and the sequence below would differ.
        std::size_t served = 0;
        server.respond = [&](const ScriptedServer::Request& r) -> Answer {
            if (r.path == "/v1/inbox") {
                Json page = Json::array();
                for (std::size_t i = served; i < queue.size() && page.size() < 200; ++i) {
                    page.push_back(queue[i]);
                }
                return ScriptedServer::json(page);
            }
            if (r.path == "/v1/inbox/ack") {
                served += r.json()["ids"].size();
                remaining -= static_cast<int>(r.json()["ids"].size());
                return Answer{200, "{}"};
            }
            // Any other request is for the member list, where the client finds the key that the
            // sender's signature is checked against.
            return ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
        };
        run(device.client->sync());
        std::vector<std::string> sequence;
        for (const auto& r : server.requests) {
            // rfind at position 0 is a "starts with" test. It keeps the pages and their
            // acknowledgements and leaves out the requests for members.
            if (r.path.rfind("/v1/inbox", 0) == 0) {
                sequence.push_back(r.path == "/v1/inbox"
                                       ? "page"
                                       : "ack " + std::to_string(r.json()["ids"].size()));
            }
        }
        const std::vector<std::string> expected =
            total == 450
                ? std::vector<std::string>{"page", "ack 200", "page", "ack 200", "page", "ack 50"}
                : std::vector<std::string>{"page", "ack 200", "page"};
        EXPECT_EQ(sequence, expected) << total;
        // Exactly zero: a message left unacknowledged would keep it above, and one acknowledged
        // twice would push it below.
        EXPECT_EQ(remaining, 0);
        EXPECT_FALSE(device.client->isSyncing());
    }
    // Both rounds write to the same store: 450 + 200, so nothing was lost or merged.
    EXPECT_EQ(storedTexts().size(), 650u);
}

TEST_F(ScriptedTest, SecondSyncWhileDrainingStartsNothing) {
    signIn();
    server.respond = [](const auto&) { return Answer{200, "[]"}; };
    // Started but not waited for. isSyncing() is already true when the call returns, which is what
    // lets the second sync() see the first and finish without a request of its own.
    auto first = device.client->sync();
    EXPECT_TRUE(device.client->isSyncing());
    run(device.client->sync());
    run(std::move(first));
    EXPECT_EQ(server.count("GET", "/v1/inbox"), 1u);
}

TEST_F(ScriptedTest, PinnedKeyChangedInMemberListWarnsAndKeepsThePin) {
    signIn();
    // The server's lambda refers to this variable, so assigning to it later changes what the
    // server lists from then on.
    Json members = membersWithPeerKey(peer.keys.signPk);
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack" ? Answer{200, "{}"} : ScriptedServer::json(members);
    };
    // The first message from a device pins the key that the member list gives for it at that
    // moment. This must come before the key is changed.
    run(device.client->receive({tw::crypto::Delivery::fromJson(
        deliveryFromPeer("premier", "aaaaaaaa-0000-4000-8000-000000000001"))}));
    EXPECT_EQ(run(device.holder->store()->getPin(peer.deviceId)), peer.keys.signPk);
    EXPECT_EQ(storedTexts(), std::vector<std::string>{"premier"});

    // The server now lists another key for the device; the cache is dropped by a notice.
    const auto mallory = tw::crypto::generateDeviceKeys();
    members = membersWithPeerKey(mallory.signPk);
    acceptHello();
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }));
    // Without this notice the client would go on using its cached list, with the old key, and
    // would not notice the change.
    server.channels.back()->sendTextMessage(
        R"({"type":"changed","scope":"members","groupId":"grp-1"})");
    // Waits until the notice has been handled; otherwise the second message could be checked
    // against the list still in the cache.
    ASSERT_TRUE(waitUntil([&] { return !device.eventsOf<tw::net::ChangedEvent>().empty(); }));

    run(device.client->receive({tw::crypto::Delivery::fromJson(
        deliveryFromPeer("second", "aaaaaaaa-0000-4000-8000-000000000002"))}));
    const auto warnings = device.eventsOf<tw::net::WarningEvent>();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "La clé d'un appareil a changé côté serveur : messages de cet appareil refusés. "
              "Vérifie l'empreinte avec son propriétaire.");
    // The message is refused but not lost: a notice takes its place in the conversation, after the
    // first text.
    EXPECT_EQ(storedTexts(), (std::vector<std::string>{
                                 "premier", "Message illisible (Appareil émetteur inconnu)"}));
    // The pin still holds the first key. If the listed key replaced it, the next message would
    // pass without a warning.
    EXPECT_EQ(run(device.holder->store()->getPin(peer.deviceId)), peer.keys.signPk);
    device.client->disconnectChannel();
}

TEST_F(ScriptedTest, BatchTurnsBadDeliveriesIntoNoticesAndKeepsTheGoodOnes) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack"
                   ? Answer{200, "{}"}
                   : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    // Each delivery is spoiled in one way, so each notice below can be tied to one cause. This one
    // has its nonce replaced after signing, and the signature check is what reports it.
    Json tampered = deliveryFromPeer("altéré", "aaaaaaaa-0000-4000-8000-000000000002");
    tampered["groupId"] = "grp-1";
    tampered["nonce"] = tw::crypto::toBase64(QByteArray(24, 'x'));
    // Here the message key itself can't be opened, which must be reported as such and not as a bad
    // signature.
    Json forOther = deliveryFromPeer("ailleurs", "aaaaaaaa-0000-4000-8000-000000000003");
    forOther["wrappedKey"] = tw::crypto::toBase64(QByteArray(80, 'w'));
    // A missing field must not throw in fromJson() below, or the whole batch would be lost with
    // it. It has to surface later, as a notice for this message alone.
    Json incomplete = deliveryFromPeer("incomplet", "aaaaaaaa-0000-4000-8000-000000000004");
    incomplete.erase("signature");
    Json unknown = deliveryFromPeer("inconnu", "aaaaaaaa-0000-4000-8000-000000000005");
    unknown["senderDeviceId"] = "dev-inconnu";
    std::vector<tw::crypto::Delivery> batch;
    for (const Json& j : {deliveryFromPeer("bon", "aaaaaaaa-0000-4000-8000-000000000001"), tampered,
                          forOther, incomplete, unknown}) {
        batch.push_back(tw::crypto::Delivery::fromJson(j));
    }
    run(device.client->receive(batch));

    // Looked up by id, so the test does not depend on the order in which the batch is stored.
    std::map<std::string, std::string> byId;
    for (const auto& m : run(device.client->messages("grp-1"))) {
        const auto text = m.plain.as<tw::crypto::TextPayload>();
        const auto notice = m.plain.as<tw::crypto::NoticePayload>();
        byId[m.id] = text ? text->text : notice->text;
        // Holds for the notices too, including the one from "dev-inconnu": the sender's name
        // survives even when the device is not known.
        EXPECT_EQ(m.senderName, "Pair");
        EXPECT_FALSE(m.mine);
    }
    EXPECT_EQ(byId["aaaaaaaa-0000-4000-8000-000000000001"], "bon");
    EXPECT_EQ(
        byId["aaaaaaaa-0000-4000-8000-000000000002"],
        "Message illisible (Signature invalide : message altéré ou appareil émetteur inconnu)");
    EXPECT_EQ(byId["aaaaaaaa-0000-4000-8000-000000000003"],
              "Message illisible (Clé du message illisible pour cet appareil)");
    // Only the opening words are checked; the reason given in the brackets is left free.
    EXPECT_EQ(byId["aaaaaaaa-0000-4000-8000-000000000004"].rfind("Message illisible (", 0), 0u);
    EXPECT_EQ(byId["aaaaaaaa-0000-4000-8000-000000000005"],
              "Message illisible (Appareil émetteur inconnu)");
    EXPECT_EQ(server.count("POST", "/v1/inbox/ack"), 1u);
    // All five ids go in one acknowledgement, the four bad ones included. Left out, they would be
    // delivered again at each sync and fail each time.
    EXPECT_EQ(server.requests.back().json()["ids"].size(), 5u);
}

TEST_F(ScriptedTest, GarbageInTheMemberListSparesTheGoodMembers) {
    signIn();
    Json members = membersWithPeerKey(peer.keys.signPk);
    // Damage at both levels: a member with a numeric id and one that is plain text, then inside
    // the first member a device with a four-character key and one with a numeric id. Each must be
    // dropped alone, without taking its neighbours along.
    members.push_back(Json{{"userId", 7}, {"displayName", "Cassé"}});
    members.push_back("pas un membre");
    members[0]["devices"].push_back(
        Json{{"deviceId", "dev-bad"}, {"signPk", "AAAA"}, {"boxPk", peer.keys.boxPk}});
    members[0]["devices"].push_back(Json{{"deviceId", 5}});
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack" ? Answer{200, "{}"} : ScriptedServer::json(members);
    };
    const auto listed = run(device.client->groupMembers("grp-1"));
    ASSERT_EQ(listed.size(), 2u);
    // One device out of three remains, the peer's real one.
    EXPECT_EQ(listed[0].devices.size(), 1u);

    // "dev-bad" does appear in the server's list, but its entry was dropped, so a message from it
    // is treated like one from a device that was not listed at all.
    Json fromBadDevice = deliveryFromPeer("faux", "aaaaaaaa-0000-4000-8000-000000000002");
    fromBadDevice["senderDeviceId"] = "dev-bad";
    run(device.client->receive({tw::crypto::Delivery::fromJson(deliveryFromPeer(
                                    "bon", "aaaaaaaa-0000-4000-8000-000000000001")),
                                tw::crypto::Delivery::fromJson(fromBadDevice)}));
    EXPECT_EQ(storedTexts(),
              (std::vector<std::string>{"bon", "Message illisible (Appareil émetteur inconnu)"}));
    // A key that was rejected must not be pinned either, or the device's proper key would later
    // look like a change.
    EXPECT_EQ(run(device.holder->store()->getPin("dev-bad")), std::nullopt);
}

// Reading the cached list leaves it whole: each send seals for the same
// devices on one read of the members.
TEST_F(ScriptedTest, TheCachedMemberListServesEverySendWhole) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/groups/grp-1/messages"
                   ? ScriptedServer::json(Json{{"id", "m"}, {"createdAt", "2027-01-04T10:00:00Z"}})
                   : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    for (int i = 0; i < 3; ++i) {
        // Reading the list between sends is the point: if a read moved the members out of the
        // cache, the next read or send would find fewer of them.
        EXPECT_EQ(run(device.client->groupMembers("grp-1")).size(), 2u) << i;
        run(device.client->send("grp-1", tw::crypto::TextPayload{"salut", "t"}));
    }
    // One fetch serves six uses, three reads and three sends.
    EXPECT_EQ(server.count("GET", "/v1/groups/grp-1/members"), 1u);
    for (const auto& r : server.requests) {
        if (r.method == "POST" && r.path == "/v1/groups/grp-1/messages") {
            EXPECT_TRUE(r.json()["keys"].contains(peer.deviceId));
        }
    }
    EXPECT_EQ(server.count("POST", "/v1/groups/grp-1/messages"), 3u);
}

TEST_F(ScriptedTest, TwoRecipientsChangedInARowFailTheSend) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        // Each refusal carries its own number. The request is recorded before `respond` runs, so
        // the count includes the one being answered: the first says 1, the second 2.
        if (r.path == "/v1/groups/grp-1/messages") {
            return ScriptedServer::json(
                Json{{"error", "RECIPIENTS_CHANGED"},
                     {"message",
                      "Destinataires modifiés " + std::to_string(server.count("POST", r.path))}},
                409);
        }
        return ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    const ApiError error = apiErrorOf([&] {
        run(device.client->send("grp-1", tw::crypto::TextPayload{"salut", "t"}));
    });
    // The caller gets the second refusal, which shows that the first was absorbed by a new attempt
    // and that no third one followed.
    EXPECT_EQ(std::string(error.what()), "Destinataires modifiés 2");
    // The list is fetched again after the first refusal, since sealing for the cached devices
    // would only be refused once more.
    EXPECT_EQ(server.count("GET", "/v1/groups/grp-1/members"), 2u);
    const auto posts = [&] {
        std::vector<Json> bodies;
        for (const auto& r : server.requests) {
            if (r.method == "POST") {
                bodies.push_back(r.json());
            }
        }
        return bodies;
    }();
    ASSERT_EQ(posts.size(), 2u);
    // The same id marks both posts as one message, while the nonce and the sealed keys are new:
    // the second attempt encrypts afresh instead of sending the old result again.
    EXPECT_EQ(posts[0]["id"], posts[1]["id"]);
    EXPECT_NE(posts[0]["nonce"], posts[1]["nonce"]);
    EXPECT_NE(posts[0]["keys"][peer.deviceId], posts[1]["keys"][peer.deviceId]);
    // The sending device seals no key for itself, and a message to the group names no single
    // recipient.
    EXPECT_FALSE(posts[0]["keys"].contains("dev-me"));
    EXPECT_FALSE(posts[0].contains("toUserId"));
    // A message that could not be sent leaves no trace in the local store.
    EXPECT_TRUE(storedTexts().empty());

    // Any other refusal: no second attempt.
    server.requests.clear();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.method == "POST" ? ScriptedServer::json(Json{{"message", "Interdit."}}, 403)
                                  : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    EXPECT_EQ(apiErrorOf([&] {
                  run(device.client->send("grp-1", tw::crypto::TextPayload{"x", "t"}));
              }).status(),
              403);
    EXPECT_EQ(server.count("POST", "/v1/groups/grp-1/messages"), 1u);

    ClientDevice signedOut(server.baseUrl());
    const ApiError notSignedIn = apiErrorOf([&] {
        run(signedOut.client->send("grp-1", tw::crypto::TextPayload{"x", "t"}));
    });
    // The server would answer 403 to any POST here, so this 401 and its text come from the client
    // itself, before anything is posted.
    EXPECT_EQ(notSignedIn.status(), 401);
    EXPECT_EQ(std::string(notSignedIn.what()), "Non connecté");
}

// A server that lost its database for a moment answers 503: the post is tried
// again under the same id, twice at most.
TEST_F(ScriptedTest, APostAnswered503IsTriedAgainUnderItsId) {
    signIn();
    int unavailable = 1;
    server.respond = [&](const ScriptedServer::Request& r) {
        // Counts down the refusals still to give. The POST test comes first, so the member list
        // request does not use one up.
        if (r.method == "POST" && unavailable-- > 0) {
            return ScriptedServer::json(Json{{"error", "UNAVAILABLE"}, {"message", "Plus tard."}},
                                        503);
        }
        return r.method == "POST" ? ScriptedServer::json(Json{{"id", "x"}}, 201)
                                  : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    run(device.client->send("grp-1", tw::crypto::TextPayload{"salut", "t"}));
    std::vector<Json> posts;
    for (const auto& r : server.requests) {
        if (r.method == "POST") {
            posts.push_back(r.json());
        }
    }
    ASSERT_EQ(posts.size(), 2u);
    // The same id lets a post that did get through before the 503 be recognised as the same
    // message, not a second one.
    EXPECT_EQ(posts[0]["id"], posts[1]["id"]);
    EXPECT_EQ(storedTexts(), std::vector<std::string>{"salut"});

    // More refusals than the client has attempts, so the send must end in the 503.
    unavailable = 10;
    server.requests.clear();
    EXPECT_EQ(apiErrorOf([&] {
                  run(device.client->send("grp-1", tw::crypto::TextPayload{"x", "t"}));
              }).status(),
              503);
    // Three posts: the first and two more tries, after which the error reaches the caller.
    EXPECT_EQ(server.count("POST", "/v1/groups/grp-1/messages"), 3u);
}

TEST_F(ScriptedTest, FramesThatAreNotUnderstoodAreIgnored) {
    signIn();
    server.respond = [&](const ScriptedServer::Request& r) {
        return r.path == "/v1/inbox" ? Answer{200, "[]"}
                                     : ScriptedServer::json(membersWithPeerKey(peer.keys.signPk));
    };
    acceptHello();
    // Fills the cache before the frames arrive, so the last check can tell whether one of them
    // emptied it.
    run(device.client->groupMembers("grp-1"));
    device.client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "online"; }));
    QWebSocket* channel = server.channels.back().get();
    // The last frame is the one that is understood: it yields the single ChangedEvent counted
    // below. The others are broken in their syntax, shape, type or fields, and must neither raise
    // an event nor close the channel.
    for (const char* frame : {"pas du json", "[1,2]", R"({"type":"inconnu"})", R"({"type":7})",
                              R"({"type":"delivery","delivery":{"nonce":"x"}})",
                              R"({"type":"changed","scope":"home"})"}) {
        channel->sendTextMessage(QString::fromUtf8(frame));
    }
    // Nested beyond reason: dropped whole (copying one once overflowed the stack).
    const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
    // The nesting sits inside frames that look valid from outside, one for each kind that carries
    // nested data.
    for (const std::string& frame :
         {R"({"type":"signal","fromDeviceId":"d","groupId":"grp-1","payload":)" + deep + "}",
          R"({"type":"delivery","delivery":)" + deep + "}"}) {
        channel->sendTextMessage(QString::fromStdString(frame));
    }
    // A sound signal, sent last as a marker. Frames arrive in order, so once its event is seen,
    // the earlier ones have been handled and the counts below are final.
    channel->sendTextMessage(QString::fromStdString(Json{
        {"type", "signal"},
        {"fromDeviceId", "d"},
        {"fromUserId", "u"},
        {"groupId", "grp-1"},
        {"payload", {{"kind", "offer"}}}}.dump()));
    ASSERT_TRUE(waitUntil([&] { return !device.eventsOf<tw::net::SignalEvent>().empty(); }));
    const auto changed = device.eventsOf<tw::net::ChangedEvent>();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].scope, "home");
    EXPECT_FALSE(changed[0].groupId.has_value());
    // One event for two signals sent: the deeply nested one was dropped.
    ASSERT_EQ(device.eventsOf<tw::net::SignalEvent>().size(), 1u);
    EXPECT_EQ(device.eventsOf<tw::net::SignalEvent>()[0].payload["kind"], "offer");
    // A change of scope "home" does not concern the members, so this read must not cause a second
    // request.
    run(device.client->groupMembers("grp-1")); // still cached
    EXPECT_EQ(server.count("GET", "/v1/groups/grp-1/members"), 1u);

    // An oversized frame closes the channel as a break, and it reconnects.
    channel->sendTextMessage(QString(9 * 1024 * 1024, QChar('x')));
    ASSERT_TRUE(waitUntil([&] { return device.connectionStates().back() == "offline"; }));
    // A delay above zero means that an attempt is planned: an oversized frame counts as a passing
    // break, unlike close code 4001, which ends the session.
    EXPECT_GT(device.client->scheduledReconnectMs(), 0);
    device.client->disconnectChannel();
}
