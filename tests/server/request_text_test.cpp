// Texts of requests that a database could store otherwise than they were sent:
// control characters (PostgreSQL cuts a value at a NUL) and names cut by bytes.

#include "server_fixture.h"

using namespace tw::test;
using tw::Json;

namespace {

class RequestTextTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        awa = registerUser("awa");
        bob = registerUser("bob");
        const SharedGroup shared = groupWith(awa, {bob});
        zou = shared.community;
        group = shared.id;
    }

    Json device(const std::string& name = "PC") const {
        return Json{{"name", name}, {"signPk", awa.keys.signPk}, {"boxPk", awa.keys.boxPk}};
    }

    TestUser awa, bob;
    Community zou;
    std::string group;
};

} // namespace

// Every text a request carries, with a NUL, a line feed or a C1 control in it: a
// 400 that names the field, on both engines, and nothing stored.
TEST_F(RequestTextTest, ControlCharactersAreRefusedInEveryTextField) {
    const std::string code =
        call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token).body["code"];
    const std::string post = "/v1/groups/" + group + "/messages";
    const Json message{{"id", "0b7a3c52-5f4e-4d2a-9c1b-6a8e2f4d7c90"},
                       {"groupId", group},
                       {"senderDeviceId", awa.deviceId},
                       {"nonce", "bm9uY2U="},
                       {"ciphertext", "Y2hpZmZyw6k="},
                       {"signature", "c2ln"},
                       {"keys", {{bob.deviceId, "a2V5"}}},
                       {"kind", "message"}};
    const Json registration{
        {"username", "carol"}, {"displayName", "Carol"},     {"password", "motdepasse-solide"},
        {"acceptCgu", true},   {"cguVersion", "2026-11-23"}, {"device", device()}};
    const Json login{{"username", "awa"}, {"password", "motdepasse-solide"}, {"device", device()}};
    Json namedDevice = login;
    namedDevice["deviceId"] = awa.deviceId;
    const Json payment{{"communityName", "Réseau"},
                       {"orgName", "Entreprise"},
                       {"network", "MTN"},
                       {"phone", "01 97 00 00 00"}};
    struct Case {
        std::string path;
        Json body;
        std::string field; // a JSON pointer into body
        std::string token;
    };
    const std::vector<Case> cases = {
        {"/v1/auth/register", registration, "/username", ""},
        {"/v1/auth/register", registration, "/displayName", ""},
        {"/v1/auth/register", registration, "/device/name", ""},
        {"/v1/auth/login", login, "/username", ""},
        {"/v1/auth/login", namedDevice, "/deviceId", ""},
        {"/v1/auth/login", login, "/device/name", ""},
        {"/v1/communities/" + zou.id + "/groups", Json{{"name", "Achats"}}, "/name", awa.token},
        {"/v1/join", Json{{"code", code}}, "/code", bob.token},
        {"/v1/org-invites/redeem", Json{{"code", "ENT-AAAA"}, {"orgName", "Ent"}}, "/orgName",
         bob.token},
        {"/v1/groups/" + group + "/members/" + bob.userId + "/role", Json{{"role", "admin"}},
         "/role", awa.token},
        {"/v1/groups/" + group + "/settings", Json{{"historyShare", "all"}}, "/historyShare",
         awa.token},
        {"/v1/payments/community", payment, "/communityName", awa.token},
        {"/v1/payments/community", payment, "/phone", awa.token},
        {post, message, "/id", awa.token},
        {post, message, "/nonce", awa.token},
        {post, message, "/keys/" + bob.deviceId, awa.token},
        {"/v1/inbox/ack", Json{{"ids", {"a", "b"}}}, "/ids/1", bob.token},
    };
    for (const std::string& control :
         {std::string(1, '\0'), std::string("\n"), std::string("\xC2\x85")}) {
        for (const Case& c : cases) {
            Json body = c.body;
            const Json::json_pointer pointer(c.field);
            body[pointer] = body[pointer].get<std::string>() + control + "suite";
            const Response response = call("POST", c.path, body, c.token);
            EXPECT_EQ(response.status, 400) << c.path << " " << c.field << " " << response.body;
            EXPECT_NE(response.body.value("message", "").find("caractère de contrôle"),
                      std::string::npos)
                << c.path << " " << c.field << " " << response.body;
        }
    }
    // A device id as the name of a key.
    Json keyed = message;
    keyed["keys"] = Json{{bob.deviceId + std::string(1, '\0'), "a2V5"}};
    EXPECT_EQ(call("POST", post, keyed, awa.token).status, 400);
    // What was refused left nothing behind: the account was never made.
    EXPECT_EQ(
        call("POST", "/v1/auth/login",
             Json{{"username", "carol"}, {"password", "motdepasse-solide"}, {"device", device()}})
            .status,
        401);
    // A password keeps whatever its owner typed: never stored as it is.
    Json tabbed = registration;
    tabbed["username"] = "dora";
    tabbed["password"] = "mot\tde-passe-solide";
    EXPECT_EQ(call("POST", "/v1/auth/register", tabbed).status, 201);
}

// A name that cannot be an account's is counted by the sign-in throttle cut at a
// character boundary: a 401 like any wrong name, never a database error.
TEST_F(RequestTextTest, LongNamesOfAnyScriptAreWrongNamesLikeOthers) {
    std::string accents;
    for (int i = 0; i < 40; ++i) {
        accents += "é";
    }
    const std::string names[] = {
        std::string(70, 'a'),
        std::string(63, 'a') + "é", // the 64th byte is the first half of "é"
        accents,
        "a" + accents,
        "",
    };
    for (const std::string& username : names) {
        const Response response = call(
            "POST", "/v1/auth/login",
            Json{{"username", username}, {"password", "motdepasse-solide"}, {"device", device()}});
        EXPECT_EQ(response.status, 401) << username << " " << response.body;
    }
}
