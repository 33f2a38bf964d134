// The home view, group members, roles, join requests, group codes and settings.

#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

namespace tw::server {

namespace routes = protocol::routes;

namespace {

constexpr int kCodeLifetimeDays = 7;

long long countOf(ServerCore& core, const char* sql, const std::string& id) {
    return core.db().firstInteger(sql, {id}).value_or(0);
}

Json groupsOf(ServerCore& core, const std::string& communityId, const std::string& userId) {
    sql::Rows group = core.db().query(
        "SELECT g.id, g.name, g.kind, m.role, g.history_share FROM groups g"
        " JOIN memberships m ON m.group_id = g.id AND m.user_id = ?"
        " WHERE g.community_id = ?"
        " ORDER BY CASE g.kind WHEN 'annonces' THEN 0 WHEN 'maison' THEN 1 ELSE 2 END,"
        " g.created_at, g.id",
        {userId, communityId});
    Json groups = Json::array();
    while (group.next()) {
        const std::string groupId = group.text(0);
        const std::string role = group.text(3);
        const long long pending =
            role == "admin" ? countOf(core,
                                      "SELECT count(*) FROM join_requests WHERE group_id = ? AND"
                                      " status = 'pending'",
                                      groupId)
                            : 0;
        groups.push_back(Json{{"id", groupId},
                              {"name", group.text(1)},
                              {"kind", group.text(2)},
                              {"myRole", role},
                              {"pendingRequests", pending},
                              {"historyShare", group.text(4)}});
    }
    return groups;
}

Reply home(ServerCore& core, const Call& call) {
    const std::string& userId = call.me().userId;
    sql::Rows communities = core.db().query(
        "SELECT c.id, c.name, c.admin_user_id = ? FROM communities c WHERE c.id IN"
        " (SELECT id FROM communities WHERE admin_user_id = ? UNION"
        " SELECT g.community_id FROM memberships m JOIN groups g ON g.id = m.group_id"
        " WHERE m.user_id = ?) ORDER BY c.created_at, c.id",
        {userId, userId, userId});
    Json list = Json::array();
    while (communities.next()) {
        const std::string communityId = communities.text(0);
        const bool isAdmin = communities.integer(2) != 0;
        Json myOrgs = Json::array();
        sql::Rows orgs = core.db().query("SELECT o.id, o.name, om.role FROM orgs o JOIN org_members"
                                         " om ON om.org_id = o.id WHERE o.community_id = ? AND"
                                         " om.user_id = ? AND o.status = 'approved'",
                                         {communityId, userId});
        while (orgs.next()) {
            myOrgs.push_back(
                Json{{"id", orgs.text(0)}, {"name", orgs.text(1)}, {"role", orgs.text(2)}});
        }
        const long long pendingOrgs =
            isAdmin
                ? countOf(core,
                          "SELECT count(*) FROM orgs WHERE community_id = ? AND status = 'pending'",
                          communityId)
                : 0;
        list.push_back(Json{{"id", communityId},
                            {"name", communities.text(1)},
                            {"isAdmin", isAdmin},
                            {"pendingOrgs", pendingOrgs},
                            {"myOrgs", std::move(myOrgs)},
                            {"groups", groupsOf(core, communityId, userId)}});
    }

    Json myRequests = Json::array();
    sql::Rows requests = core.db().query("SELECT r.id, g.name, r.status FROM join_requests r JOIN"
                                         " groups g ON g.id = r.group_id WHERE r.user_id = ?"
                                         " ORDER BY r.created_at DESC, r.id LIMIT 50",
                                         {userId});
    while (requests.next()) {
        myRequests.push_back(Json{{"id", requests.text(0)},
                                  {"groupName", requests.text(1)},
                                  {"status", requests.text(2)}});
    }
    // Approved companies show as communities; only pending and refused ones are requests.
    Json myOrgRequests = Json::array();
    sql::Rows orgRequests = core.db().query(
        "SELECT o.id, o.name, c.name, o.status FROM orgs o JOIN communities c ON"
        " c.id = o.community_id WHERE o.requester_user_id = ? AND o.status != 'approved'"
        " ORDER BY o.created_at DESC, o.id LIMIT 50",
        {userId});
    while (orgRequests.next()) {
        myOrgRequests.push_back(Json{{"id", orgRequests.text(0)},
                                     {"orgName", orgRequests.text(1)},
                                     {"communityName", orgRequests.text(2)},
                                     {"status", orgRequests.text(3)}});
    }
    return Reply::json(Json{{"communities", std::move(list)},
                            {"myRequests", std::move(myRequests)},
                            {"myOrgRequests", std::move(myOrgRequests)}});
}

Reply members(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    core.requireMember(groupId, call.me().userId);
    sql::Rows member = core.db().query("SELECT u.id, u.display_name, u.username, m.role FROM"
                                       " memberships m JOIN users u ON u.id = m.user_id WHERE"
                                       " m.group_id = ? ORDER BY m.role = 'admin' DESC,"
                                       " u.display_name, u.id",
                                       {groupId});
    Json list = Json::array();
    while (member.next()) {
        const std::string userId = member.text(0);
        Json devices = Json::array();
        for (const DeviceRow& device : core.activeDevices(userId)) {
            devices.push_back(Json{{"deviceId", device.id},
                                   {"name", device.name},
                                   {"signPk", device.signPk},
                                   {"boxPk", device.boxPk}});
        }
        list.push_back(Json{{"userId", userId},
                            {"displayName", member.text(1)},
                            {"username", member.text(2)},
                            {"role", member.text(3)},
                            {"devices", std::move(devices)}});
    }
    return Reply::json(std::move(list));
}

long long adminCount(ServerCore& core, const std::string& groupId) {
    return countOf(core, "SELECT count(*) FROM memberships WHERE group_id = ? AND role = 'admin'",
                   groupId);
}

Reply setRole(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const std::string& userId = call.params[1];
    core.requireGroupAdmin(groupId, call.me().userId);
    const std::string role = bodyString(call, "role");
    if (role != "admin" && role != "member") {
        fail(400, "INVALID_FIELD", "Rôle inconnu : « admin » ou « member » attendu.");
    }
    const auto current = core.roleIn(groupId, userId);
    if (!current) {
        fail(404, "NOT_FOUND", "Ce membre n'est pas dans le groupe.");
    }
    if (*current == "admin" && role == "member" && adminCount(core, groupId) <= 1) {
        fail(409, "LAST_ADMIN", "Le groupe doit garder au moins un administrateur.");
    }
    core.db().execute("UPDATE memberships SET role = ? WHERE group_id = ? AND user_id = ?",
                      {role, groupId, userId});
    core.membersChanged(groupId);
    core.hub().notifyUsers({userId}, "home");
    return Reply::empty();
}

Reply removeMember(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const std::string& userId = call.params[1];
    const bool leaving = userId == call.me().userId;
    if (leaving) {
        core.requireMember(groupId, userId);
        if (core.roleIn(groupId, userId) == "admin" && adminCount(core, groupId) <= 1 &&
            core.memberIds(groupId).size() > 1) {
            fail(409, "LAST_ADMIN", "Nomme un autre administrateur avant de quitter le groupe.");
        }
    } else {
        core.requireGroupAdmin(groupId, call.me().userId);
        if (!core.roleIn(groupId, userId)) {
            fail(404, "NOT_FOUND", "Ce membre n'est pas dans le groupe.");
        }
    }
    core.db().execute("DELETE FROM memberships WHERE group_id = ? AND user_id = ?",
                      {groupId, userId});
    core.membersChanged(groupId, {userId});
    core.hub().notifyUsers({userId}, "home");
    return Reply::empty();
}

std::string orgNamesOf(ServerCore& core, const std::string& communityId,
                       const std::string& userId) {
    sql::Rows org = core.db().query("SELECT o.name FROM orgs o JOIN org_members om ON"
                                    " om.org_id = o.id WHERE o.community_id = ? AND"
                                    " om.user_id = ? AND o.status = 'approved' ORDER BY o.name",
                                    {communityId, userId});
    std::string names;
    while (org.next()) {
        names += (names.empty() ? "" : ", ") + org.text(0);
    }
    return names;
}

Reply joinRequests(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    sql::Rows request = core.db().query("SELECT r.id, u.id, u.display_name, u.username FROM"
                                        " join_requests r JOIN users u ON u.id = r.user_id WHERE"
                                        " r.group_id = ? AND r.status = 'pending'"
                                        " ORDER BY r.created_at, r.id",
                                        {group.id});
    Json list = Json::array();
    while (request.next()) {
        Json user{{"displayName", request.text(2)}, {"username", request.text(3)}};
        const std::string orgs = orgNamesOf(core, group.communityId, request.text(1));
        if (!orgs.empty()) {
            user["orgs"] = orgs;
        }
        list.push_back(Json{{"id", request.text(0)}, {"user", std::move(user)}});
    }
    return Reply::json(std::move(list));
}

std::vector<std::string> adminsOf(ServerCore& core, const std::string& groupId) {
    sql::Rows admin = core.db().query(
        "SELECT user_id FROM memberships WHERE group_id = ? AND role = 'admin'", {groupId});
    std::vector<std::string> ids;
    while (admin.next()) {
        ids.push_back(admin.text(0));
    }
    return ids;
}

Reply decideJoin(ServerCore& core, const Call& call) {
    sql::Rows request = core.db().query(
        "SELECT group_id, user_id, status FROM join_requests WHERE id = ?", {call.params[0]});
    if (!request.next()) {
        fail(404, "NOT_FOUND", "Demande introuvable.");
    }
    const std::string groupId = request.text(0);
    const std::string userId = request.text(1);
    const std::string status = request.text(2);
    const GroupRow group = core.requireGroupAdmin(groupId, call.me().userId);
    const bool approve = bodyBool(call, "approve");

    sql::Transaction transaction(core.db());
    // Decided by the update itself: two admins deciding at once make one decision.
    const bool decided =
        status == "pending" &&
        core.db().execute("UPDATE join_requests SET status = ? WHERE id = ? AND status = 'pending'",
                          {approve ? "approved" : "refused", call.params[0]}) == 1;
    if (!decided) {
        fail(409, "ALREADY_DECIDED", "Cette demande a déjà été traitée.");
    }
    if (approve) {
        core.addMember(groupId, userId, "member");
        // Joining a company's house group makes one of its people.
        if (group.kind == "maison") {
            core.db().execute("INSERT INTO org_members SELECT org_id, ?, 'membre' FROM groups"
                              " WHERE id = ? AND org_id IS NOT NULL ON CONFLICT DO NOTHING",
                              {userId, groupId});
            if (const auto announcements = core.announcementsGroup(group.communityId)) {
                core.addMember(*announcements, userId, "member");
            }
        }
    }
    transaction.commit();
    if (approve) {
        core.membersChanged(groupId, {userId});
        if (const auto announcements = core.announcementsGroup(group.communityId);
            announcements && group.kind == "maison") {
            core.membersChanged(*announcements);
        }
    }
    core.hub().notifyUsers({userId}, "home");
    core.hub().notifyUsers(adminsOf(core, groupId), "requests", groupId);
    return Reply::empty();
}

Reply newGroupCode(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    const std::string code = newCode("TWL");
    sql::Transaction transaction(core.db());
    core.db().execute("UPDATE group_codes SET revoked = 1 WHERE group_id = ?", {group.id});
    const std::string expiresAt = core.inDays(kCodeLifetimeDays);
    core.db().execute("INSERT INTO group_codes (code, group_id, created_by, expires_at)"
                      " VALUES (?, ?, ?, ?)",
                      {code, group.id, call.me().userId, expiresAt});
    transaction.commit();
    return Reply::json(Json{{"code", code}, {"expiresAt", expiresAt}});
}

Reply settings(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    const std::string share = bodyString(call, "historyShare");
    if (share != "off" && share != "admins" && share != "all") {
        fail(400, "INVALID_FIELD", "Réglage inconnu : « off », « admins » ou « all » attendu.");
    }
    core.db().execute("UPDATE groups SET history_share = ? WHERE id = ?", {share, group.id});
    core.hub().notifyUsers(core.memberIds(group.id), "home");
    return Reply::empty();
}

Reply join(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, "code"));
    const auto groupId = core.db().firstText(
        "SELECT group_id FROM group_codes WHERE code = ? AND revoked = 0 AND expires_at > ?",
        {code, core.now()});
    if (!groupId) {
        fail(404, "INVALID_CODE", "Code invalide ou expiré.");
    }
    const GroupRow group = core.group(*groupId);
    const std::string& userId = call.me().userId;
    if (core.roleIn(group.id, userId)) {
        fail(409, "ALREADY_MEMBER", "Tu es déjà membre de ce groupe.");
    }
    const bool pending = core.db()
                             .query("SELECT 1 FROM join_requests WHERE group_id = ? AND"
                                    " user_id = ? AND status = 'pending'",
                                    {group.id, userId})
                             .next();
    if (!pending) {
        core.db().execute("INSERT INTO join_requests VALUES (?, ?, ?, 'pending', ?)",
                          {newId("req"), group.id, userId, core.now()});
    }
    core.hub().notifyUsers(adminsOf(core, group.id), "requests", group.id);
    core.hub().notifyUsers({userId}, "home");
    return Reply::json(Json{{"groupName", group.name}});
}

} // namespace

void addGroupRoutes(Router& router, ServerCore& core) {
    router.add(routes::kHome, Access::SignedIn, [&core](Call& c) { return home(core, c); });
    router.add(routes::kMembers, Access::SignedIn, [&core](Call& c) { return members(core, c); });
    router.add(routes::kMemberRole, Access::SignedIn,
               [&core](Call& c) { return setRole(core, c); });
    router.add(routes::kRemoveMember, Access::SignedIn,
               [&core](Call& c) { return removeMember(core, c); });
    router.add(routes::kJoinRequests, Access::SignedIn,
               [&core](Call& c) { return joinRequests(core, c); });
    router.add(routes::kDecideJoinRequest, Access::SignedIn,
               [&core](Call& c) { return decideJoin(core, c); });
    router.add(routes::kGroupCode, Access::SignedIn,
               [&core](Call& c) { return newGroupCode(core, c); });
    router.add(routes::kGroupSettings, Access::SignedIn,
               [&core](Call& c) { return settings(core, c); });
    router.add(routes::kJoin, Access::SignedIn, [&core](Call& c) { return join(core, c); });
}

} // namespace tw::server
