/*
 * Drives the account endpoints of a running server over HTTP: registration, sign-in and sign-out,
 * devices, throttling of password guesses, and answers to malformed requests. Two builders make
 * the JSON bodies, which the tests send as they are or after spoiling one field. Most requests go
 * through the fixture's call; the throttling tests pick the caller's address instead, with
 * loginFrom for a real loopback source or requestHeaders for one claimed in a header. Failed
 * sign-ins add up on the server within a test, so the order and number of attempts are part of
 * what is checked.
 */
#include "server_fixture.h"

#include <QTcpSocket>

using namespace tw::test;
using tw::Json;

namespace {

// The starting point for refusals: apart from the one field a case spoils, the body has to be
// acceptable, or the server could answer with the code of another check.
Json registration(const std::string& username, const tw::crypto::DeviceKeys& keys) {
    return Json{{"username", username},
                {"displayName", "Awa Diallo"},
                {"password", "motdepasse-solide"},
                {"acceptCgu", true},
                {"cguVersion", "2026-11-23"},
                {"device", {{"name", "PC"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}}}};
}

// The default password is the one registerUser's accounts sign in with. Without a deviceId the
// server picks a device itself; pass {} there to reach the password argument.
Json login(const TestUser& user, const tw::crypto::DeviceKeys& keys,
           std::optional<std::string> deviceId = std::nullopt,
           const std::string& password = "motdepasse-solide") {
    Json body{{"username", user.username},
              {"password", password},
              {"device", {{"name", "PC"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}}}};
    // Left out altogether rather than sent as null when there is no id.
    if (deviceId) {
        body["deviceId"] = *deviceId;
    }
    return body;
}

} // namespace

using AccountsTest = ServerTest;

TEST_F(AccountsTest, RegisterLoginLogoutRoundTrip) {
    const TestUser awa = registerUser("awa.d");
    EXPECT_EQ(awa.token.size(), 64u);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, awa.token).body["user"]["isSuperAdmin"], false);

    // A second session on the same device: same keys, same id. The logout below must end this
    // token and leave the first one working.
    const Response again = call("POST", "/v1/auth/login", login(awa, awa.keys, awa.deviceId));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.body["userId"], awa.userId);
    EXPECT_EQ(again.body["deviceId"], awa.deviceId);
    const std::string token = again.body["token"];

    EXPECT_EQ(call("POST", "/v1/auth/logout", std::nullopt, token).status, 200);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, token).status, 401);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, awa.token).status, 200); // other session lives
}

TEST_F(AccountsTest, RegistrationIsValidated) {
    // Takes the name that the last case asks for again as " PRIS ", so names are compared without
    // outer spaces or case.
    registerUser("pris");
    const auto keys = tw::crypto::generateDeviceKeys();
    // Each entry pairs the expected code with a change to one field. Some sit close to a limit:
    // "ab" has 2 characters, the long name 33, "neuf-car9" has 9, and " A " is a single letter
    // once trimmed. A password sent as a number is a matter of type, hence INVALID_BODY and not
    // WEAK_PASSWORD.
    const std::pair<const char*, std::function<void(Json&)>> cases[] = {
        {"INVALID_USERNAME", [](Json& b) { b["username"] = "ab"; }},
        {"INVALID_USERNAME", [](Json& b) { b["username"] = "awa diallo"; }},
        {"INVALID_USERNAME", [](Json& b) { b["username"] = std::string(33, 'a'); }},
        {"INVALID_FIELD", [](Json& b) { b["displayName"] = " A "; }},
        {"WEAK_PASSWORD", [](Json& b) { b["password"] = "neuf-car9"; }},
        {"CGU_REQUIRED", [](Json& b) { b["acceptCgu"] = false; }},
        {"CGU_REQUIRED", [](Json& b) { b.erase("acceptCgu"); }},
        {"CGU_VERSION", [](Json& b) { b["cguVersion"] = "2025-01-01"; }},
        {"INVALID_DEVICE", [](Json& b) { b["device"]["signPk"] = "AAAA"; }},
        {"INVALID_DEVICE", [](Json& b) { b.erase("device"); }},
        {"INVALID_BODY", [](Json& b) { b["password"] = 1234567890; }},
        {"USERNAME_TAKEN", [](Json& b) { b["username"] = " PRIS "; }},
    };
    for (const auto& [code, change] : cases) {
        // Built afresh for each case so that changes do not pile up. The same name and keys can
        // serve throughout because no case is meant to register.
        Json body = registration("nouvelle", keys);
        change(body);
        const Response response = call("POST", "/v1/auth/register", body);
        EXPECT_EQ(response.body.value("error", ""), code) << body.dump();
        EXPECT_GE(response.status, 400);
        EXPECT_FALSE(response.body.value("message", "").empty());
    }
}

TEST_F(AccountsTest, DeviceIsReusedOnlyWhenItsOwnUnrevokedAndUnchanged) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const auto otherKeys = tw::crypto::generateDeviceKeys();

    // The one combination that keeps the device: its owner, its own keys, not revoked. The next
    // three sign-ins each drop one condition: another user's device, other keys, no id given.
    EXPECT_EQ(call("POST", "/v1/auth/login", login(awa, awa.keys, awa.deviceId)).body["deviceId"],
              awa.deviceId);
    EXPECT_NE(call("POST", "/v1/auth/login", login(awa, awa.keys, bob.deviceId)).body["deviceId"],
              bob.deviceId);
    EXPECT_NE(call("POST", "/v1/auth/login", login(awa, otherKeys, awa.deviceId)).body["deviceId"],
              awa.deviceId);
    EXPECT_NE(call("POST", "/v1/auth/login", login(awa, awa.keys)).body["deviceId"], awa.deviceId);

    // The phone revokes the first device. From then on the right owner with unchanged keys no
    // longer gets that id back.
    const TestUser phone = secondDevice(awa);
    EXPECT_EQ(call("DELETE", "/v1/devices/" + awa.deviceId, std::nullopt, phone.token).status, 200);
    EXPECT_NE(call("POST", "/v1/auth/login", login(awa, awa.keys, awa.deviceId)).body["deviceId"],
              awa.deviceId);
}

// A sign-in sent from a chosen loopback address (127.0.0.x all reach the server).
Response loginFrom(quint16 port, const char* source, const Json& body) {
    // A raw socket, because QNetworkAccessManager offers no way to choose the source address.
    QTcpSocket socket;
    // Has to come before connecting, since that is when the source address is settled. No port is
    // given, so the system picks a free one.
    socket.bind(QHostAddress(QString::fromLatin1(source)));
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // Serialized first because Content-Length counts bytes of UTF-8, not characters.
    const QByteArray content = QByteArray::fromStdString(body.dump());
    socket.write("POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: " +
                 QByteArray::number(content.size()) + "\r\n\r\n" + content);
    QByteArray answer;
    waitUntil([&] {
        // The answer may come in several pieces, and an HTTP/1.1 connection may stay open after
        // it, so its end is worked out from Content-Length instead of waiting for a close.
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return false;
        }
        // Searched in a lower-cased copy because header names ignore case; positions are the same
        // in both.
        const qsizetype lengthAt = answer.toLower().indexOf("content-length:");
        const qsizetype lineEnd = answer.indexOf("\r\n", lengthAt);
        // 15 is the length of "content-length:". From "Content-Length: 42" this keeps " 42",
        // trimmed to 42; the answer is then complete at headEnd + 4 + 42 bytes, the 4 being the
        // blank line's "\r\n\r\n".
        const int length = answer.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toInt();
        return answer.size() >= headEnd + 4 + length;
    });
    Response response;
    // In "HTTP/1.1 401" the status starts at index 9. If nothing arrived before the wait ran out,
    // this gives 0.
    response.status = answer.mid(9, 3).toInt();
    // With false as last argument, a body that is not JSON gives a discarded value instead of an
    // exception.
    response.body =
        Json::parse(answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
    return response;
}

TEST_F(AccountsTest, GuessingLocksTheGuessingAddressFirstThenTheAccount) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Json wrong = login(awa, awa.keys, {}, "mauvais-mdp");
    // Five wrong passwords are still answered 401; they use up what this address may try on this
    // account.
    for (int i = 0; i < 5; ++i) {
        const Response refused = loginFrom(port, "127.0.0.2", wrong);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body["message"], "Identifiant ou mot de passe incorrect.");
    }
    // The sixth attempt has the right password and is refused all the same: the lock wins over a
    // correct answer.
    const Response locked = loginFrom(port, "127.0.0.2", login(awa, awa.keys));
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body["error"], "TOO_MANY_ATTEMPTS");
    EXPECT_EQ(locked.body["message"],
              "Trop de tentatives de connexion. Réessaie dans quelques minutes.");
    // Awa herself, from her own address, is not locked out by someone else's guesses.
    EXPECT_EQ(loginFrom(port, "127.0.0.9", login(awa, awa.keys)).status, 200);
    // Same address, other account: the five failures count for the pair, not for the address as a
    // whole.
    EXPECT_EQ(loginFrom(port, "127.0.0.2", login(bob, bob.keys)).status, 200);

    // Once several addresses have been locked out of it, the account is locked.
    for (const char* address : {"127.0.0.3", "127.0.0.4"}) {
        for (int i = 0; i < 5; ++i) {
            loginFrom(port, address, wrong);
        }
    }
    // This address has made no wrong guess and signed in a moment ago, so the 429 comes from the
    // account's own lock.
    EXPECT_EQ(loginFrom(port, "127.0.0.9", login(awa, awa.keys)).status, 429);

    // One address that guesses at many accounts is locked whatever the account.
    for (int i = 0; i < 30; ++i) {
        // A new name each time, so no pair of address and account reaches five failures; the 30
        // add up on the address alone.
        loginFrom(port, "127.0.0.5",
                  login(TestUser{"inconnu" + std::to_string(i), {}, {}, {}, bob.keys}, bob.keys));
    }
    EXPECT_EQ(loginFrom(port, "127.0.0.5", login(bob, bob.keys)).status, 429);
    // Bob's account itself is not locked: the same body passes from another address.
    EXPECT_EQ(loginFrom(port, "127.0.0.6", login(bob, bob.keys)).status, 200);
}

TEST_F(AccountsTest, DevicesListAndRevocation) {
    const TestUser awa = registerUser("awa");
    const TestUser phone = secondDevice(awa);
    // Asked with the phone's token, so "current" must be true for the phone and false for the
    // first device.
    const Response devices = call("GET", "/v1/devices", std::nullopt, phone.token);
    ASSERT_EQ(devices.body.size(), 2u);
    for (const Json& device : devices.body) {
        EXPECT_EQ(device["current"], device["id"] == phone.deviceId);
        EXPECT_EQ(device["lastSeenAt"].get<std::string>().size(), 24u);
        EXPECT_TRUE(device.contains("signPk"));
    }
    // Revoking a device also ends its session: the token it held gets 401 at once, and the device
    // leaves the list.
    EXPECT_EQ(call("DELETE", "/v1/devices/" + awa.deviceId, std::nullopt, phone.token).status, 200);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, awa.token).status, 401);
    EXPECT_EQ(call("GET", "/v1/devices", std::nullopt, phone.token).body.size(), 1u);
    const TestUser bob = registerUser("bob");
    // Someone else's device is answered 404, as if the id did not exist.
    EXPECT_EQ(call("DELETE", "/v1/devices/" + phone.deviceId, std::nullopt, bob.token).status, 404);
}

TEST_F(AccountsTest, MalformedRequestsGetAClearAnswer) {
    const TestUser awa = registerUser("awa");
    // The paths cover an unknown route, a known one with the wrong method, a trailing slash, and
    // group ids that are empty, hold a space or a star, or run to 129 characters. A plain GET on
    // the WebSocket path gets 426, Upgrade Required.
    const std::tuple<const char*, std::string, QByteArray, int> cases[] = {
        {"POST", "/v1/auth/login", "{pas du json", 400},
        {"POST", "/v1/auth/login", "[1,2]", 400},
        {"POST", "/v1/auth/login", "", 400},
        {"POST", "/v1/join", R"({"code":42})", 400},
        {"POST", "/v1/inbox/ack", R"({"ids":"abc"})", 400},
        {"GET", "/v1/nulle-part", QByteArray(), 404},
        {"PUT", "/v1/home", QByteArray(), 405},
        {"GET", "/v1/home/", QByteArray(), 404},
        {"GET", "/v1/groups//members", QByteArray(), 404},
        {"GET", "/v1/groups/a%20b/members", QByteArray(), 404},
        {"GET", "/v1/groups/a*b/members", QByteArray(), 404},
        {"GET", "/v1/groups/" + std::string(129, 'g') + "/members", QByteArray(), 404},
        {"GET", "/v1/ws", QByteArray(), 426},
    };
    for (const auto& [method, path, body, status] : cases) {
        // Sent through raw because broken JSON cannot be held in a Json value. Awa's token rules
        // out a 401 that would hide the status under test.
        const Response response = raw(method, path, body, awa.token);
        EXPECT_EQ(response.status, status) << method << " " << path << " " << body.toStdString();
        EXPECT_FALSE(response.body.value("message", "").empty()) << path;
    }
}

TEST_F(AccountsTest, BehindATrustedProxyEachCallerIsThrottledOnItsOwn) {
    const TestUser awa = registerUser("awa");
    const Json wrong = login(awa, awa.keys, {}, "mauvais-mdp");
    // Replaces the headers of the calls that follow, until they are set again.
    const auto from = [&](const char* address) { requestHeaders = {{"X-Forwarded-For", address}}; };

    // Not trusted (the default): the headers are anyone's claim, and the proxy's
    // address is what counts.
    for (const char* claimed :
         {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4", "198.51.100.5"}) {
        // Five different claims over one real address: the failures still add up, so the sixth
        // attempt, with the right password, gets 429.
        from(claimed);
        EXPECT_EQ(call("POST", "/v1/auth/login", wrong).status, 401);
    }
    from("198.51.100.6");
    EXPECT_EQ(call("POST", "/v1/auth/login", login(awa, awa.keys)).status, 429);

    // Takes effect with the restart. Bob is registered after it and so starts with no failures
    // against his name.
    config.trustedProxies = tw::server::TrustedProxies::parse("127.0.0.0/8");
    restartServer();
    const TestUser bob = registerUser("bob");
    for (int i = 0; i < 5; ++i) {
        from("6.6.6.6, 198.51.100.7"); // the left one is the caller's own claim
        EXPECT_EQ(call("POST", "/v1/auth/login", login(bob, bob.keys, {}, "mauvais-mdp")).status,
                  401);
    }
    // The address alone, without the claim on its left, is already locked: the five failures were
    // counted on the rightmost entry.
    from("198.51.100.7");
    EXPECT_EQ(call("POST", "/v1/auth/login", login(bob, bob.keys)).status, 429);
    // Bob from his own address is not locked out by a stranger's guesses.
    from("198.51.100.8");
    EXPECT_EQ(call("POST", "/v1/auth/login", login(bob, bob.keys)).status, 200);
    // The standard Forwarded header in place of X-Forwarded-For, with an IPv6 address in brackets,
    // a port, and the quotes that form requires.
    requestHeaders = {{"Forwarded", "for=\"[2001:db8::8]:443\";proto=https"}};
    EXPECT_EQ(call("POST", "/v1/auth/login", login(bob, bob.keys)).status, 200);
}

TEST_F(AccountsTest, UnknownAndExistingNamesAnswerAlike) {
    const TestUser awa = registerUser("awa");
    // Shares Awa's keys so that the two bodies differ by the username alone.
    const TestUser nobody{"personne", {}, {}, {}, awa.keys};
    for (int attempt = 1; attempt <= 7; ++attempt) {
        const Response existing = loginFrom(port, "127.0.0.2", login(awa, awa.keys, {}, "faux"));
        const Response unknown = loginFrom(port, "127.0.0.2", login(nobody, awa.keys, {}, "faux"));
        // Each name has its own count, so both turn from 401 to 429 at attempt 6. A lock kept just
        // for existing accounts would tell a caller which names are real.
        EXPECT_EQ(existing.status, attempt <= 5 ? 401 : 429) << attempt;
        EXPECT_EQ(unknown.status, existing.status) << attempt;
        EXPECT_EQ(unknown.body, existing.body) << attempt;
    }
}
