// The audit log: every act of authority written with who, whom, where and when,
// nothing secret in it, read by the super administrator whole and by a
// community's administrators for their community only.

#include "server/routes.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

using namespace tw::test;
using tw::Json;

namespace {

// Fixture for the audit tests. The super administrator is known by username alone: the tests
// register "root.admin" like any other account, and the matching config value is what lets that
// account read the whole log.
class AuditTest : public ServerTest {
protected:
    // Both values go into config before the base SetUp runs, so whatever the base builds from
    // config already has them. Setting them afterwards would leave root.admin an ordinary user and
    // the forwarded address ignored.
    void SetUp() override {
        config.superAdmin = "root.admin";
        config.trustedProxies = tw::server::TrustedProxies::parse("127.0.0.1");
        ServerTest::SetUp();
    }

    // The query is appended as it stands, so it must bring its own "?". An empty one asks for the
    // whole log.
    Response audit(const TestUser& reader, const std::string& query = {}) {
        return call("GET", "/v1/admin/audit" + query, std::nullopt, reader.token);
    }

    // Keeps the order of the page, which the tests rely on to compare whole histories. The page
    // must hold an "events" array.
    static std::vector<std::string> actionsOf(const Json& page) {
        std::vector<std::string> actions;
        for (const Json& event : page["events"]) {
            actions.push_back(event["action"]);
        }
        return actions;
    }
};

} // namespace

TEST_F(AuditTest, ActsOfAuthorityAreWrittenWithTheirActorTargetAndAddress) {
    const TestUser root = registerUser("root.admin");
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    // Set after the registrations and before the group, so each audited act below carries this
    // address. The registrations themselves leave no event, as the expected list shows.
    requestHeaders = {{"X-Forwarded-For", "203.0.113.7"}};
    // This one call leaves three events: group_created, group_code_issued, then join_approved for
    // bob.
    const SharedGroup group = groupWith(awa, {bob});
    const std::string member = "/v1/groups/" + group.id + "/members/" + bob.userId;
    ASSERT_EQ(call("POST", member + "/role", Json{{"role", "admin"}}, awa.token).status, 200);
    ASSERT_EQ(call("POST", "/v1/groups/" + group.id + "/settings", Json{{"historyShare", "off"}},
                   awa.token)
                  .status,
              200);
    ASSERT_EQ(call("DELETE", member, std::nullopt, awa.token).status, 200);
    const Json device{{"name", "PC"}, {"signPk", bob.keys.signPk}, {"boxPk", bob.keys.boxPk}};
    // The refused attempt must reach the log too. It uses bob's real username, so the event can
    // name him as its target.
    ASSERT_EQ(
        call("POST", "/v1/auth/login",
             Json{{"username", "bob"}, {"password", "mauvais-mot-de-passe"}, {"device", device}})
            .status,
        401);
    const Response signedIn =
        call("POST", "/v1/auth/login",
             Json{{"username", "bob"}, {"password", "motdepasse-solide"}, {"device", device}});
    ASSERT_EQ(signedIn.status, 200);
    ASSERT_EQ(
        call("POST", "/v1/admin/users/" + bob.userId + "/suspend", std::nullopt, root.token).status,
        200);

    const Response page = audit(root);
    ASSERT_EQ(page.status, 200) << page.body.dump();
    // Newest first: the last act, the suspension, is event 0 and the group's creation is event 8.
    // The indices used below (5 for the role, 2 for the failed sign-in, 1 for the sign-in) depend
    // on this exact list, so an act added above shifts them.
    EXPECT_EQ(actionsOf(page.body),
              (std::vector<std::string>{"user_suspended", "sign_in", "sign_in_failed",
                                        "member_removed", "history_share_changed", "role_changed",
                                        "join_approved", "group_code_issued", "group_created"}));
    const Json& role = page.body["events"][5];
    EXPECT_EQ(role["actorUserId"], awa.userId);
    EXPECT_EQ(role["actorUsername"], "awa");
    EXPECT_EQ(role["actorDeviceId"], awa.deviceId);
    // Bob has been removed from the group since, yet the event still gives his id and username.
    EXPECT_EQ(role["targetUserId"], bob.userId);
    EXPECT_EQ(role["targetUsername"], "bob");
    EXPECT_EQ(role["groupId"], group.id);
    EXPECT_EQ(role["communityId"], group.community.id);
    EXPECT_EQ(role["detail"], "admin");
    EXPECT_EQ(role["address"], "203.0.113.7"); // as the trusted proxy gave it
    // The moment changes from run to run, so only the length of its text is checked.
    EXPECT_EQ(role["at"].get<std::string>().size(), 24u);
    const Json& failed = page.body["events"][2];
    // Whoever typed a wrong password has proved no identity: the actor key is absent, and the
    // account aimed at appears as the target.
    EXPECT_FALSE(failed.contains("actorUserId"));
    EXPECT_EQ(failed["targetUserId"], bob.userId);
    // The login sent no deviceId, so the event must carry the one the server gave in its answer.
    EXPECT_EQ(page.body["events"][1]["actorDeviceId"], signedIn.body["deviceId"]);
    EXPECT_EQ(page.body["events"][0]["actorUserId"], root.userId);

    // No token, password or key in anything kept (the page shows every column).
    const std::string kept = page.body.dump();
    // A search through the dumped text finds a secret in whatever field it slipped into. The list
    // holds both the accepted and the refused password, since a failed sign-in could leak what was
    // typed.
    for (const std::string& secret :
         {signedIn.body["token"].get<std::string>(), awa.token, std::string("motdepasse-solide"),
          std::string("mauvais-mot-de-passe"), bob.keys.signPk, bob.keys.boxPk}) {
        EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AuditTest, PagesGoBackwardAndOnlyTheRightAdministratorsRead) {
    const TestUser root = registerUser("root.admin");
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const TestUser eve = registerUser("eve");
    const SharedGroup awaGroup = groupWith(awa, {bob});
    const SharedGroup eveGroup = groupWith(eve, {});
    // Three codes on top of the three events left by groupWith make six in awa's community. A
    // first page of two therefore leaves four for the second.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(
            call("POST", "/v1/groups/" + awaGroup.id + "/code", std::nullopt, awa.token).status,
            200);
    }

    // Awa reads her community's events and nothing of Eve's.
    const std::string mine = "?community=" + awaGroup.community.id;
    const Response first = audit(awa, mine + "&limit=2");
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(actionsOf(first.body),
              (std::vector<std::string>{"group_code_issued", "group_code_issued"}));
    // "next" is present because older events remain. It is asserted, as the following request is
    // built from it.
    ASSERT_TRUE(first.body.contains("next"));
    // The cursor excludes what was already read: the two codes of the first page do not come back,
    // and the third opens this one.
    const Response rest = audit(awa, mine + "&limit=100&before=" + first.body["next"].dump());
    EXPECT_EQ(actionsOf(rest.body),
              (std::vector<std::string>{"group_code_issued", "join_approved", "group_code_issued",
                                        "group_created"}));
    // Four events under a limit of 100 reach the start of the log, so no cursor is given.
    EXPECT_FALSE(rest.body.contains("next"));
    for (const Json& event : rest.body["events"]) {
        EXPECT_EQ(event["communityId"], awaGroup.community.id);
    }

    // The first four cases vary the reader and the community, the last three send bad parameters.
    // Those come from root, who may read everything, so a 400 cannot be mistaken for a refusal of
    // rights.
    const struct {
        const TestUser* reader;
        std::string query;
        int status;
    } cases[] = {
        {&awa, "", 403},                                     // the whole log
        {&awa, "?community=" + eveGroup.community.id, 403},  // another community
        {&bob, mine, 403},                                   // a member, not an administrator
        {&root, "?community=" + eveGroup.community.id, 200}, // the super administrator
        {&root, "?limit=0", 400},
        {&root, "?limit=1001", 400},
        {&root, "?before=douze", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audit(*c.reader, c.query).status, c.status) << c.reader->username << c.query;
    }
}

TEST_F(AuditTest, EventsOlderThanTheRetentionAreDropped) {
    const TestUser root = registerUser("root.admin");
    tw::server::ServerCore& core = server->core();
    // Written straight into the log, because a request could not be dated a year back. The two
    // events lie a day on either side of 365 days: 366 must go, 364 must stay.
    core.auditLog().record({core.inDays(-366), "user_suspended", root.userId, root.deviceId,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "10.0.0.1",
                            ""});
    core.auditLog().record({core.inDays(-364), "user_reactivated", root.userId, root.deviceId,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "10.0.0.1",
                            ""});
    // Called directly, so the result depends on no timer.
    tw::server::purgeExpiredAuditEvents(core);
    EXPECT_EQ(actionsOf(audit(root).body), std::vector<std::string>{"user_reactivated"});
}
