// Communities: their groups, company invitations and the decision on companies.

#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tw::server {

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
    SQLite::Statement select(core.db(), "SELECT display_name FROM users WHERE id = ?");
    select.bind(1, userId);
    return select.executeStep() ? select.getColumn(0).getString() : std::string();
}

Reply pendingOrgs(ServerCore& core, const Call& call) {
    const std::string& communityId = call.params[0];
    requireCommunityAdmin(core, communityId, call.me().userId);
    SQLite::Statement select(core.db(), "SELECT o.id, o.name, u.display_name, u.username,"
                                        " o.invited_by FROM orgs o JOIN users u ON"
                                        " u.id = o.requester_user_id WHERE o.community_id = ? AND"
                                        " o.status = 'pending' ORDER BY o.created_at, o.id");
    select.bind(1, communityId);
    Json list = Json::array();
    while (select.executeStep()) {
        Json org{{"id", select.getColumn(0).getString()},
                 {"name", select.getColumn(1).getString()},
                 {"requester",
                  {{"displayName", select.getColumn(2).getString()},
                   {"username", select.getColumn(3).getString()}}}};
        if (!select.getColumn(4).isNull()) {
            org["invitedBy"] = select.getColumn(4).getString();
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
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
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
        SQLite::Statement responsable(core.db(), "SELECT 1 FROM org_members om JOIN orgs o ON"
                                                 " o.id = om.org_id WHERE o.community_id = ? AND"
                                                 " o.status = 'approved' AND om.user_id = ? AND"
                                                 " om.role = 'responsable'");
        responsable.bind(1, communityId);
        responsable.bind(2, userId);
        allowed = responsable.executeStep();
    }
    if (!allowed) {
        fail(403, "FORBIDDEN",
             "Seuls les administrateurs et les responsables d'entreprise peuvent inviter.");
    }
    const std::string code = newCode("ENT");
    const std::string expiresAt = core.inDays(kInviteLifetimeDays);
    SQLite::Statement insert(core.db(), "INSERT INTO org_invites (code, community_id, created_by,"
                                        " expires_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, code);
    insert.bind(2, communityId);
    insert.bind(3, userId);
    insert.bind(4, expiresAt);
    insert.exec();
    return Reply::json(Json{{"code", code}, {"expiresAt", expiresAt}}, 201);
}

Reply redeemOrgInvite(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, "code"));
    const std::string orgName = requireName(
        call, "orgName", 2, 80, "Le nom de l'entreprise doit faire au moins 2 caractères.");
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement select(core.db(), "SELECT community_id, created_by FROM org_invites WHERE"
                                        " code = ? AND used_by_org IS NULL AND expires_at > ?");
    select.bind(1, code);
    select.bind(2, core.now());
    if (!select.executeStep()) {
        fail(404, "INVALID_CODE", "Code d'entreprise invalide, expiré ou déjà utilisé.");
    }
    const std::string communityId = select.getColumn(0).getString();
    const std::string invitedBy = displayNameOf(core, select.getColumn(1).getString());
    select.reset();

    const std::string orgId = newId("org");
    SQLite::Statement insert(core.db(), "INSERT INTO orgs VALUES (?, ?, ?, ?, ?, 'pending', ?)");
    insert.bind(1, orgId);
    insert.bind(2, communityId);
    insert.bind(3, orgName);
    insert.bind(4, call.me().userId);
    insert.bind(5, invitedBy);
    insert.bind(6, core.now());
    insert.exec();
    SQLite::Statement use(core.db(), "UPDATE org_invites SET used_by_org = ? WHERE code = ?");
    use.bind(1, orgId);
    use.bind(2, code);
    use.exec();
    transaction.commit();

    SQLite::Statement admin(core.db(), "SELECT admin_user_id FROM communities WHERE id = ?");
    admin.bind(1, communityId);
    if (admin.executeStep()) {
        core.hub().notifyUsers({admin.getColumn(0).getString()}, "home");
    }
    core.hub().notifyUsers({call.me().userId}, "home");
    return Reply::json(Json{{"id", orgId}, {"status", "pending"}}, 201);
}

Reply decideOrg(ServerCore& core, const Call& call) {
    const std::string& orgId = call.params[0];
    SQLite::Statement select(
        core.db(), "SELECT community_id, status, requester_user_id FROM orgs WHERE id = ?");
    select.bind(1, orgId);
    if (!select.executeStep()) {
        fail(404, "NOT_FOUND", "Entreprise introuvable.");
    }
    const std::string communityId = select.getColumn(0).getString();
    const std::string status = select.getColumn(1).getString();
    const std::string requester = select.getColumn(2).getString();
    select.reset();
    requireCommunityAdmin(core, communityId, call.me().userId);
    const bool approve = bodyBool(call, "approve");
    if (status != "pending") {
        fail(409, "ALREADY_DECIDED", "Cette demande a déjà été traitée.");
    }
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    if (approve) {
        core.approveOrg(orgId);
    } else {
        SQLite::Statement refuse(core.db(), "UPDATE orgs SET status = 'refused' WHERE id = ?");
        refuse.bind(1, orgId);
        refuse.exec();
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
    router.add("GET", "/v1/communities/{}/pending-orgs", Access::SignedIn,
               [&core](Call& c) { return pendingOrgs(core, c); });
    router.add("POST", "/v1/communities/{}/groups", Access::SignedIn,
               [&core](Call& c) { return createGroup(core, c); });
    router.add("POST", "/v1/communities/{}/org-invites", Access::SignedIn,
               [&core](Call& c) { return createOrgInvite(core, c); });
    router.add("POST", "/v1/org-invites/redeem", Access::SignedIn,
               [&core](Call& c) { return redeemOrgInvite(core, c); });
    router.add("POST", "/v1/orgs/{}/decide", Access::SignedIn,
               [&core](Call& c) { return decideOrg(core, c); });
}

} // namespace tw::server
