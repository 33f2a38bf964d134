// Communities: their groups, company invitations and the decision on companies.

#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

namespace tw::server {

namespace routes = protocol::routes;

namespace {

constexpr int kInviteLifetimeDays = 7;

void requireCommunityAdmin(ServerCore& core, const std::string& communityId,
                           const std::string& userId) {
    core.requireCommunity(communityId);
    if (!core.isCommunityAdmin(communityId, userId)) {
        fail(403, "FORBIDDEN", "Action réservée aux administrateurs de la communauté.");
    }
}

std::string displayNameOf(ServerCore& core, const std::string& userId) {
    return core.db()
        .firstText("SELECT display_name FROM users WHERE id = ?", {userId})
        .value_or("");
}

Reply pendingOrgs(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    requireCommunityAdmin(core, communityId, call.me().userId);
    sql::Rows row = core.db().query("SELECT o.id, o.name, u.display_name, u.username,"
                                    " o.invited_by FROM orgs o JOIN users u ON"
                                    " u.id = o.requester_user_id WHERE o.community_id = ? AND"
                                    " o.status = 'pending' ORDER BY o.created_at, o.id",
                                    {communityId});
    Json list = Json::array();
    while (row.next()) {
        Json org{{"id", row.text(0)},
                 {"name", row.text(1)},
                 {"requester", {{"displayName", row.text(2)}, {"username", row.text(3)}}}};
        if (!row.isNull(4)) {
            org["invitedBy"] = row.text(4);
        }
        list.push_back(std::move(org));
    }
    return Reply::json(std::move(list));
}

Reply createGroup(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    core.requireCommunity(communityId);
    if (!core.belongsToCommunity(communityId, call.me().userId)) {
        fail(403, "FORBIDDEN", "Tu ne fais pas partie de cette communauté.");
    }
    const std::string name =
        requireName(call, "name", 2, 80, "Le nom du groupe doit faire au moins 2 caractères.");
    sql::Transaction transaction(core.db());
    const std::string groupId = core.createGroup(communityId, name, "groupe", call.me().userId);
    transaction.commit();
    core.hub().notifyUsers({call.me().userId}, "home");
    return Reply::json(Json{{"id", groupId}, {"name", name}}, 201);
}

// Community admins, and the "responsable" of a company of the community, invite companies.
Reply createOrgInvite(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    core.requireCommunity(communityId);
    const std::string& userId = call.me().userId;
    bool allowed = core.isCommunityAdmin(communityId, userId);
    if (!allowed) {
        allowed = core.db()
                      .query("SELECT 1 FROM org_members om JOIN orgs o ON o.id = om.org_id"
                             " WHERE o.community_id = ? AND o.status = 'approved' AND"
                             " om.user_id = ? AND om.role = 'responsable'",
                             {communityId, userId})
                      .next();
    }
    if (!allowed) {
        fail(403, "FORBIDDEN",
             "Seuls les administrateurs et les responsables d'entreprise peuvent inviter.");
    }
    const std::string code = newCode("ENT");
    const std::string expiresAt = core.inDays(kInviteLifetimeDays);
    core.db().execute("INSERT INTO org_invites (code, community_id, created_by, expires_at)"
                      " VALUES (?, ?, ?, ?)",
                      {code, communityId, userId, expiresAt});
    return Reply::json(Json{{"code", code}, {"expiresAt", expiresAt}}, 201);
}

Reply redeemOrgInvite(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, "code"));
    const std::string orgName = requireName(
        call, "orgName", 2, 80, "Le nom de l'entreprise doit faire au moins 2 caractères.");
    sql::Transaction transaction(core.db());
    // The code is taken by the update itself: of two redemptions at once, on one node
    // or two, only one finds it unused.
    const std::string orgId = newId("org");
    std::string communityId;
    std::string inviterId;
    {
        sql::Rows invite = core.db().query("UPDATE org_invites SET used_by_org = ? WHERE code = ?"
                                           " AND used_by_org IS NULL AND expires_at > ?"
                                           " RETURNING community_id, created_by",
                                           {orgId, code, core.now()});
        if (!invite.next()) {
            fail(404, "INVALID_CODE", "Code d'entreprise invalide, expiré ou déjà utilisé.");
        }
        communityId = invite.text(0);
        inviterId = invite.text(1);
    } // done before the commit: SQLite commits no transaction with a statement still open
    const std::string invitedBy = displayNameOf(core, inviterId);
    core.db().execute("INSERT INTO orgs VALUES (?, ?, ?, ?, ?, 'pending', ?)",
                      {orgId, communityId, orgName, call.me().userId, invitedBy, core.now()});
    transaction.commit();

    if (const auto admin = core.db().firstText("SELECT admin_user_id FROM communities WHERE id = ?",
                                               {communityId})) {
        core.hub().notifyUsers({*admin}, "home");
    }
    core.hub().notifyUsers({call.me().userId}, "home");
    return Reply::json(Json{{"id", orgId}, {"status", "pending"}}, 201);
}

Reply decideOrg(ServerCore& core, const Call& call) {
    const std::string& orgId = call.params[0];
    sql::Rows org = core.db().query(
        "SELECT community_id, status, requester_user_id FROM orgs WHERE id = ?", {orgId});
    if (!org.next()) {
        fail(404, "NOT_FOUND", "Entreprise introuvable.");
    }
    const std::string communityId = org.text(0);
    const std::string status = org.text(1);
    const std::string requester = org.text(2);
    requireCommunityAdmin(core, communityId, call.me().userId);
    const bool approve = bodyBool(call, "approve");
    sql::Transaction transaction(core.db());
    // Decided by the update itself: two decisions at once make one.
    const bool decided =
        status == "pending" &&
        core.db().execute("UPDATE orgs SET status = ? WHERE id = ? AND status = 'pending'",
                          {approve ? "approved" : "refused", orgId}) == 1;
    if (!decided) {
        fail(409, "ALREADY_DECIDED", "Cette demande a déjà été traitée.");
    }
    if (approve) {
        core.approveOrg(orgId);
    }
    transaction.commit();
    if (approve) {
        if (const auto announcements = core.announcementsGroup(communityId)) {
            core.membersChanged(*announcements);
        }
    }
    core.hub().notifyUsers({requester, call.me().userId}, "home");
    return Reply::empty();
}

} // namespace

void addCommunityRoutes(Router& router, ServerCore& core) {
    router.add(routes::kPendingOrgs, Access::SignedIn,
               [&core](Call& c) { return pendingOrgs(core, c); });
    router.add(routes::kCreateGroup, Access::SignedIn,
               [&core](Call& c) { return createGroup(core, c); });
    router.add(routes::kOrgInvite, Access::SignedIn,
               [&core](Call& c) { return createOrgInvite(core, c); });
    router.add(routes::kRedeemOrgInvite, Access::SignedIn,
               [&core](Call& c) { return redeemOrgInvite(core, c); });
    router.add(routes::kDecideOrg, Access::SignedIn,
               [&core](Call& c) { return decideOrg(core, c); });
}

} // namespace tw::server
