/*
 * Drives the community and group routes through HTTP calls and checks the status and JSON that
 * come back. A payment creates a community with its first groups, a code brings a person into a
 * group, and an invitation brings in a company; the last two wait for an admin's decision before
 * they give any access. Each test registers its own users and buys its own community before
 * anything else, because the later calls need their tokens and ids. Requests are repeated with
 * different tokens to show that the same call passes or fails by the caller's role.
 */
#include "server_fixture.h"

using namespace tw::test;
using tw::Json;

namespace {

// Linear search that returns a pointer into the given list, so the list must outlive the result:
// pass a named Json, not a temporary. An item without an id compares as the empty string instead
// of failing. The result is null when nothing matches.
const Json* findById(const Json& list, const std::string& id) {
    for (const Json& item : list) {
        if (item.value("id", "") == id) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

using GroupsTest = ServerTest;

// The buyer must come out as community admin, as responsable of the first company, and as admin of
// the announcements group. The groups are checked by position, so their order in the reply,
// announcements then house, is part of what is tested.
TEST_F(GroupsTest, PaymentCreatesCommunityWithAnnouncementsAndHouseGroups) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    const Json home = call("GET", "/v1/home", std::nullopt, awa.token).body;
    const Json& community = home["communities"][0];
    EXPECT_EQ(community["isAdmin"], true);
    EXPECT_EQ(community["pendingOrgs"], 0);
    EXPECT_EQ(community["myOrgs"][0]["role"], "responsable");
    // ASSERT stops here on a wrong count, since the lines below index both groups.
    ASSERT_EQ(community["groups"].size(), 2u);
    EXPECT_EQ(community["groups"][0]["kind"], "annonces");
    EXPECT_EQ(community["groups"][0]["myRole"], "admin");
    EXPECT_EQ(community["groups"][1]["kind"], "maison");
    EXPECT_EQ(community["groups"][1]["name"], "Entreprise de awa");
    EXPECT_EQ(community["groups"][1]["historyShare"], "admins");

    const Json me = call("GET", "/v1/me", std::nullopt, awa.token).body;
    EXPECT_EQ(me["communityPriceXof"], 5000);
    EXPECT_EQ(me["paymentsEnabled"], true);
}

// A payment can be refused at once for a bad field, or be accepted and fail later. The first part
// follows the second path: creation answers 201, and the failure with its reason appears when the
// payment is read back.
TEST_F(GroupsTest, FailingAndInvalidPayments) {
    const TestUser awa = registerUser("awa");
    const Json valid{{"communityName", "Réseau"},
                     {"orgName", "SARL"},
                     {"network", "MOOV"},
                     {"phone", "+229 01 97 00 00 99"}};
    const Response pending = call("POST", "/v1/payments/community", valid, awa.token);
    ASSERT_EQ(pending.status, 201);
    EXPECT_EQ(pending.body["amountXof"], 5000);
    const Response failed = call("GET", "/v1/payments/" + pending.body["id"].get<std::string>(),
                                 std::nullopt, awa.token);
    EXPECT_EQ(failed.body["status"], "failed");
    EXPECT_FALSE(failed.body.value("failureReason", "").empty());
    // A failed payment must leave no community behind.
    EXPECT_TRUE(call("GET", "/v1/home", std::nullopt, awa.token).body["communities"].empty());

    // Every round copies the valid body and spoils one field, so the 400 can only come from that
    // field: an unknown network, a phone of two digits, a name of one letter.
    for (const auto& [field, value] : {std::pair{"network", "ORANGE"}, std::pair{"phone", "12"},
                                       std::pair{"communityName", "R"}}) {
        Json body = valid;
        body[field] = value;
        EXPECT_EQ(call("POST", "/v1/payments/community", body, awa.token).status, 400) << field;
    }
    // Another user's payment answers 404 and not 403, so the reply does not confirm that the id
    // exists.
    const TestUser bob = registerUser("bob");
    EXPECT_EQ(call("GET", "/v1/payments/" + pending.body["id"].get<std::string>(), std::nullopt,
                   bob.token)
                  .status,
              404);
}

// A code only files a request. Until an admin approves it the newcomer stays outside the group,
// and the steps below follow that request from both sides.
TEST_F(GroupsTest, JoinByCodeNeedsAnAdminsApproval) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Community zou = buyCommunity(awa);
    const std::string group = createGroup(awa, zou.id);

    const Response first = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    const std::string code = first.body["code"];
    // Four characters of prefix, "TWL-", and 19 after it.
    EXPECT_EQ(code.size(), 23u);
    EXPECT_EQ(code.rfind("TWL-", 0), 0u);
    // Asking for a second code cancels the first: the join just below uses the old one and must
    // get 404.
    const std::string second =
        call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token).body["code"];
    EXPECT_EQ(call("POST", "/v1/join", Json{{"code", code}}, bob.token).status, 404);

    // Typed in lower case with spaces: still the code.
    std::string typed = " " + second + " ";
    for (char& c : typed) {
        // tolower is undefined for a negative char, hence the passage through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const Response joined = call("POST", "/v1/join", Json{{"code", typed}}, bob.token);
    ASSERT_EQ(joined.status, 200) << joined.body.dump();
    EXPECT_EQ(joined.body["groupName"], "Achats groupés");
    // The join answered 200, yet Bob still may not read the members: that success only means the
    // request was recorded.
    EXPECT_EQ(call("GET", "/v1/groups/" + group + "/members", std::nullopt, bob.token).status, 403);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, bob.token).body["myRequests"][0]["status"],
              "pending");

    const Json adminHome = call("GET", "/v1/home", std::nullopt, awa.token).body;
    // The pointer goes into adminHome, a named local that is still alive here. The admin's home
    // counts the waiting request.
    EXPECT_EQ((*findById(adminHome["communities"][0]["groups"], group))["pendingRequests"], 1);
    const Json requests =
        call("GET", "/v1/groups/" + group + "/requests", std::nullopt, awa.token).body;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["user"]["username"], "bob");
    const std::string requestId = requests[0]["id"];
    // The order matters. Bob tries to approve himself while the request is still open, so his 403
    // is about his rights; after Awa's approval the request is closed, and even the opposite
    // decision gets 409.
    EXPECT_EQ(call("POST", "/v1/join-requests/" + requestId + "/decide", Json{{"approve", true}},
                   bob.token)
                  .status,
              403);
    EXPECT_EQ(call("POST", "/v1/join-requests/" + requestId + "/decide", Json{{"approve", true}},
                   awa.token)
                  .status,
              200);
    EXPECT_EQ(call("POST", "/v1/join-requests/" + requestId + "/decide", Json{{"approve", false}},
                   awa.token)
                  .status,
              409);

    // Read with Bob's token, which was refused before the approval. The admin comes first in the
    // list.
    const Json members =
        call("GET", "/v1/groups/" + group + "/members", std::nullopt, bob.token).body;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["role"], "admin");
    EXPECT_EQ(members[1]["username"], "bob");
    ASSERT_EQ(members[1]["devices"].size(), 1u);
    // The member list carries each device's public keys, the ones a sender needs to seal a message
    // for it.
    EXPECT_EQ(members[1]["devices"][0]["deviceId"], bob.deviceId);
    EXPECT_EQ(members[1]["devices"][0]["signPk"], bob.keys.signPk);
    EXPECT_EQ(members[1]["devices"][0]["boxPk"], bob.keys.boxPk);
    // The code itself is still good, so the refusal is 409 for someone already in the group, not
    // 404.
    EXPECT_EQ(call("POST", "/v1/join", Json{{"code", second}}, bob.token).status, 409);
}

// A group must keep at least one admin. Awa, its creator, starts as the only one, so she can
// neither step down nor leave; once Bob is promoted the same removal goes through.
TEST_F(GroupsTest, RolesRemovalLeavingAndSettings) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Community zou = buyCommunity(awa);
    const std::string group = createGroup(awa, zou.id);
    addToGroup(awa, group, bob);
    const std::string base = "/v1/groups/" + group;

    // The error code is compared rather than the status, to be sure that the last-admin rule is
    // what refused.
    EXPECT_EQ(
        call("POST", base + "/members/" + awa.userId + "/role", Json{{"role", "member"}}, awa.token)
            .body["error"],
        "LAST_ADMIN");
    EXPECT_EQ(
        call("DELETE", base + "/members/" + awa.userId, std::nullopt, awa.token).body["error"],
        "LAST_ADMIN");
    EXPECT_EQ(
        call("POST", base + "/members/" + bob.userId + "/role", Json{{"role", "chef"}}, awa.token)
            .status,
        400);
    EXPECT_EQ(
        call("POST", base + "/members/" + bob.userId + "/role", Json{{"role", "admin"}}, awa.token)
            .status,
        200);
    // Sent with Bob's token: his new role counts at once, with the token he already had.
    EXPECT_EQ(call("POST", base + "/settings", Json{{"historyShare", "all"}}, bob.token).status,
              200);
    EXPECT_EQ(call("POST", base + "/settings", Json{{"historyShare", "tous"}}, bob.token).status,
              400);

    EXPECT_EQ(call("DELETE", base + "/members/" + awa.userId, std::nullopt, awa.token).status, 200);
    // Awa has left and could no longer read this list, so Bob reads it.
    const Json members = call("GET", base + "/members", std::nullopt, bob.token).body;
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["userId"], bob.userId);
}

// Two approvals are kept apart: holding a code lets a user propose a company, and only the
// community's admin lets it in. Until then the proposal shows as pending to both sides.
TEST_F(GroupsTest, CompanyInvitationIsOneUseAndApprovedByTheCommunityAdmin) {
    const TestUser awa = registerUser("awa");
    const TestUser chef = registerUser("chef");
    const TestUser other = registerUser("autre");
    const Community zou = buyCommunity(awa);

    const Response invite =
        call("POST", "/v1/communities/" + zou.id + "/org-invites", std::nullopt, awa.token);
    ASSERT_EQ(invite.status, 201);
    const std::string code = invite.body["code"];
    EXPECT_EQ(code.rfind("ENT-", 0), 0u);
    ASSERT_EQ(call("POST", "/v1/org-invites/redeem",
                   Json{{"code", code}, {"orgName", "Transports Kpé"}}, chef.token)
                  .status,
              201);
    // The code was spent by the redemption above, so a second user gets 404, as for a code that
    // does not exist.
    EXPECT_EQ(call("POST", "/v1/org-invites/redeem", Json{{"code", code}, {"orgName", "Autre"}},
                   other.token)
                  .status,
              404);
    EXPECT_EQ(call("GET", "/v1/home", std::nullopt, chef.token).body["myOrgRequests"][0]["status"],
              "pending");

    const Json pending =
        call("GET", "/v1/communities/" + zou.id + "/pending-orgs", std::nullopt, awa.token).body;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["name"], "Transports Kpé");
    EXPECT_EQ(pending[0]["requester"]["username"], "chef");
    // The inviter is shown by display name, while the requester is identified by username.
    EXPECT_EQ(pending[0]["invitedBy"], "Nom de awa");
    const std::string orgId = pending[0]["id"];
    // The requester may not approve their own company. This is tried before Awa's approval, while
    // the request is still open.
    EXPECT_EQ(
        call("POST", "/v1/orgs/" + orgId + "/decide", Json{{"approve", true}}, chef.token).status,
        403);
    ASSERT_EQ(
        call("POST", "/v1/orgs/" + orgId + "/decide", Json{{"approve", true}}, awa.token).status,
        200);

    // The element is copied into a Json of its own, because the response it comes from is gone at
    // the end of this statement.
    const Json community = call("GET", "/v1/home", std::nullopt, chef.token).body["communities"][0];
    EXPECT_EQ(community["isAdmin"], false);
    EXPECT_EQ(community["myOrgs"][0]["role"], "responsable");
    // Chef sees two groups only: a plain member in the first, admin in the company's own house
    // group.
    ASSERT_EQ(community["groups"].size(), 2u);
    EXPECT_EQ(community["groups"][0]["myRole"], "member");
    EXPECT_EQ(community["groups"][1]["kind"], "maison");
    EXPECT_EQ(community["groups"][1]["myRole"], "admin");
    // A company's responsable may invite other companies.
    EXPECT_EQ(
        call("POST", "/v1/communities/" + zou.id + "/org-invites", std::nullopt, chef.token).status,
        201);
    // This user's redemption failed, so there is no company behind the request and inviting is
    // refused.
    EXPECT_EQ(call("POST", "/v1/communities/" + zou.id + "/org-invites", std::nullopt, other.token)
                  .status,
              403);
}

// Three viewpoints: Awa runs the community, Bob is a plain member, and Eve is admin of another
// community. Her refusals show that admin rights stop at the border of the community they were
// given in.
TEST_F(GroupsTest, AccessRightsAreEnforced) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const TestUser eve = registerUser("eve");
    const Community zou = buyCommunity(awa);
    const std::string group = createGroup(awa, zou.id);
    addToGroup(awa, group, bob);
    // Bob joins the announcements group as well, so the refusal of his post at the end comes from
    // his role and not from being outside.
    addToGroup(awa, zou.announcements, bob);
    const Community evil = buyCommunity(eve, "Autre réseau");
    const std::string g = "/v1/groups/" + group;

    // One refused request. The pointer refers to the users declared above, which must outlive the
    // table; an empty body sends the request without one.
    struct Case {
        const char* what;
        const TestUser* who;
        std::string method;
        std::string path;
        std::optional<Json> body;
        int status;
    };
    // The post by a non-member sends an empty object and still expects 403, not 400: the right to
    // post is judged before the content. An unknown group gives 404, even to an admin.
    const Case cases[] = {
        {"non-member reads members", &eve, "GET", g + "/members", {}, 403},
        {"member lists requests", &bob, "GET", g + "/requests", {}, 403},
        {"member changes a role", &bob, "POST", g + "/members/" + awa.userId + "/role",
         Json{{"role", "member"}}, 403},
        {"member removes the admin", &bob, "DELETE", g + "/members/" + awa.userId, {}, 403},
        {"member makes a code", &bob, "POST", g + "/code", {}, 403},
        {"member changes settings", &bob, "POST", g + "/settings", Json{{"historyShare", "off"}},
         403},
        {"non-member posts", &eve, "POST", g + "/messages", Json::object(), 403},
        {"other community's admin reads pending companies",
         &eve,
         "GET",
         "/v1/communities/" + zou.id + "/pending-orgs",
         {},
         403},
        {"outsider creates a group", &eve, "POST", "/v1/communities/" + zou.id + "/groups",
         Json{{"name", "Intrus"}}, 403},
        {"member invites a company",
         &bob,
         "POST",
         "/v1/communities/" + zou.id + "/org-invites",
         {},
         403},
        {"admin of another group reads this one",
         &eve,
         "GET",
         "/v1/groups/" + zou.house + "/members",
         {},
         403},
        {"unknown group", &awa, "GET", "/v1/groups/grp-inconnu/members", {}, 404},
        {"member overview", &bob, "GET", "/v1/admin/overview", {}, 403},
        {"member suspends", &bob, "POST", "/v1/admin/users/" + awa.userId + "/suspend", {}, 403},
        {"community admin of another",
         &awa,
         "GET",
         "/v1/communities/" + evil.id + "/pending-orgs",
         {},
         403},
    };
    for (const Case& c : cases) {
        const Response response = call(c.method, c.path, c.body, c.who->token);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body.dump();
        // A refusal must also carry a text for the user; a missing message reads as empty and
        // fails here.
        EXPECT_FALSE(response.body.value("message", "").empty()) << c.what;
    }
    // Only admins post in the announcements group.
    EXPECT_EQ(post(bob, zou.announcements, {awa.deviceId}).status, 403);
    // Bob's device is the only other one in the group, so this names the exact recipients. Bob's
    // attempt above named Awa's in the same way, which leaves his role as the difference.
    EXPECT_EQ(post(awa, zou.announcements, {bob.deviceId}).status, 201);
}
