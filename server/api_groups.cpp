// The home view, group members, roles, join requests, group codes and settings.

#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tw::server {

namespace {

constexpr int kCodeLifetimeDays = 7;

long long countOf(ServerCore& core, const char* sql, const std::string& id) {
    SQLite::Statement select(core.db(), sql);
    select.bind(1, id);
    select.executeStep();
    return select.getColumn(0).getInt64();
}

Json groupsOf(ServerCore& core, const std::string& communityId, const std::string& userId) {
    SQLite::Statement select(
        core.db(), "SELECT g.id, g.name, g.kind, m.role, g.history_share FROM groups g"
                   " JOIN memberships m ON m.group_id = g.id AND m.user_id = ?"
                   " WHERE g.community_id = ?"
                   " ORDER BY CASE g.kind WHEN 'annonces' THEN 0 WHEN 'maison' THEN 1 ELSE 2 END,"
                   " g.created_at, g.id");
    select.bind(1, userId);
    select.bind(2, communityId);
    Json groups = Json::array();
    while (select.executeStep()) {
        const std::string groupId = select.getColumn(0).getString();
        const std::string role = select.getColumn(3).getString();
        const long long pending =
            role == "admin" ? countOf(core,
                                      "SELECT count(*) FROM join_requests WHERE group_id = ? AND"
                                      " status = 'pending'",
                                      groupId)
                            : 0;
        groups.push_back(Json{{"id", groupId},
                              {"name", select.getColumn(1).getString()},
                              {"kind", select.getColumn(2).getString()},
                              {"myRole", role},
                              {"pendingRequests", pending},
                              {"historyShare", select.getColumn(4).getString()}});
    }
    return groups;
}

Reply home(ServerCore& core, const Call& call) {
    const std::string& userId = call.me().userId;
    SQLite::Statement communities(
        core.db(), "SELECT c.id, c.name, c.admin_user_id = ? FROM communities c WHERE c.id IN"
                   " (SELECT id FROM communities WHERE admin_user_id = ? UNION"
                   " SELECT g.community_id FROM memberships m JOIN groups g ON g.id = m.group_id"
                   " WHERE m.user_id = ?) ORDER BY c.created_at, c.id");
    communities.bind(1, userId);
    communities.bind(2, userId);
    communities.bind(3, userId);
    Json list = Json::array();
    while (communities.executeStep()) {
        const std::string communityId = communities.getColumn(0).getString();
        const bool isAdmin = communities.getColumn(2).getInt() != 0;
        Json myOrgs = Json::array();
        SQLite::Statement orgs(core.db(),
                               "SELECT o.id, o.name, om.role FROM orgs o JOIN org_members"
                               " om ON om.org_id = o.id WHERE o.community_id = ? AND"
                               " om.user_id = ? AND o.status = 'approved'");
        orgs.bind(1, communityId);
        orgs.bind(2, userId);
        while (orgs.executeStep()) {
            myOrgs.push_back(Json{{"id", orgs.getColumn(0).getString()},
                                  {"name", orgs.getColumn(1).getString()},
                                  {"role", orgs.getColumn(2).getString()}});
        }
        const long long pendingOrgs =
            isAdmin
                ? countOf(core,
                          "SELECT count(*) FROM orgs WHERE community_id = ? AND status = 'pending'",
                          communityId)
                : 0;
        list.push_back(Json{{"id", communityId},
                            {"name", communities.getColumn(1).getString()},
                            {"isAdmin", isAdmin},
                            {"pendingOrgs", pendingOrgs},
                            {"myOrgs", std::move(myOrgs)},
                            {"groups", groupsOf(core, communityId, userId)}});
    }

    Json myRequests = Json::array();
    SQLite::Statement requests(core.db(), "SELECT r.id, g.name, r.status FROM join_requests r JOIN"
                                          " groups g ON g.id = r.group_id WHERE r.user_id = ?"
                                          " ORDER BY r.created_at DESC, r.id LIMIT 50");
    requests.bind(1, userId);
    while (requests.executeStep()) {
        myRequests.push_back(Json{{"id", requests.getColumn(0).getString()},
                                  {"groupName", requests.getColumn(1).getString()},
                                  {"status", requests.getColumn(2).getString()}});
    }
    // Approved companies show as communities; only pending and refused ones are requests.
    Json myOrgRequests = Json::array();
    SQLite::Statement orgRequests(
        core.db(), "SELECT o.id, o.name, c.name, o.status FROM orgs o JOIN communities c ON"
                   " c.id = o.community_id WHERE o.requester_user_id = ? AND o.status != 'approved'"
                   " ORDER BY o.created_at DESC, o.id LIMIT 50");
    orgRequests.bind(1, userId);
    while (orgRequests.executeStep()) {
        myOrgRequests.push_back(Json{{"id", orgRequests.getColumn(0).getString()},
                                     {"orgName", orgRequests.getColumn(1).getString()},
                                     {"communityName", orgRequests.getColumn(2).getString()},
                                     {"status", orgRequests.getColumn(3).getString()}});
    }
    return Reply::json(Json{{"communities", std::move(list)},
                            {"myRequests", std::move(myRequests)},
                            {"myOrgRequests", std::move(myOrgRequests)}});
}

Reply members(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    core.requireMember(groupId, call.me().userId);
    SQLite::Statement select(core.db(), "SELECT u.id, u.display_name, u.username, m.role FROM"
                                        " memberships m JOIN users u ON u.id = m.user_id WHERE"
                                        " m.group_id = ? ORDER BY m.role = 'admin' DESC,"
                                        " u.display_name, u.id");
    select.bind(1, groupId);
    Json list = Json::array();
    while (select.executeStep()) {
        const std::string userId = select.getColumn(0).getString();
        Json devices = Json::array();
        for (const DeviceRow& device : core.activeDevices(userId)) {
            devices.push_back(Json{{"deviceId", device.id},
                                   {"name", device.name},
                                   {"signPk", device.signPk},
                                   {"boxPk", device.boxPk}});
        }
        list.push_back(Json{{"userId", userId},
                            {"displayName", select.getColumn(1).getString()},
                            {"username", select.getColumn(2).getString()},
                            {"role", select.getColumn(3).getString()},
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
    SQLite::Statement update(core.db(),
                             "UPDATE memberships SET role = ? WHERE group_id = ? AND user_id = ?");
    update.bind(1, role);
    update.bind(2, groupId);
    update.bind(3, userId);
    update.exec();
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
    SQLite::Statement remove(core.db(),
                             "DELETE FROM memberships WHERE group_id = ? AND user_id = ?");
    remove.bind(1, groupId);
    remove.bind(2, userId);
    remove.exec();
    core.membersChanged(groupId, {userId});
    core.hub().notifyUsers({userId}, "home");
    return Reply::empty();
}

std::string orgNamesOf(ServerCore& core, const std::string& communityId,
                       const std::string& userId) {
    SQLite::Statement select(core.db(),
                             "SELECT o.name FROM orgs o JOIN org_members om ON"
                             " om.org_id = o.id WHERE o.community_id = ? AND"
                             " om.user_id = ? AND o.status = 'approved' ORDER BY o.name");
    select.bind(1, communityId);
    select.bind(2, userId);
    std::string names;
    while (select.executeStep()) {
        names += (names.empty() ? "" : ", ") + select.getColumn(0).getString();
    }
    return names;
}

Reply joinRequests(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    SQLite::Statement select(core.db(), "SELECT r.id, u.id, u.display_name, u.username FROM"
                                        " join_requests r JOIN users u ON u.id = r.user_id WHERE"
                                        " r.group_id = ? AND r.status = 'pending'"
                                        " ORDER BY r.created_at, r.id");
    select.bind(1, group.id);
    Json list = Json::array();
    while (select.executeStep()) {
        Json user{{"displayName", select.getColumn(2).getString()},
                  {"username", select.getColumn(3).getString()}};
        const std::string orgs =
            orgNamesOf(core, group.communityId, select.getColumn(1).getString());
        if (!orgs.empty()) {
            user["orgs"] = orgs;
        }
        list.push_back(Json{{"id", select.getColumn(0).getString()}, {"user", std::move(user)}});
    }
    return Reply::json(std::move(list));
}

std::vector<std::string> adminsOf(ServerCore& core, const std::string& groupId) {
    SQLite::Statement select(core.db(), "SELECT user_id FROM memberships WHERE group_id = ? AND"
                                        " role = 'admin'");
    select.bind(1, groupId);
    std::vector<std::string> ids;
    while (select.executeStep()) {
        ids.push_back(select.getColumn(0).getString());
    }
    return ids;
}

Reply decideJoin(ServerCore& core, const Call& call) {
    SQLite::Statement select(core.db(),
                             "SELECT group_id, user_id, status FROM join_requests WHERE id = ?");
    select.bind(1, call.params[0]);
    if (!select.executeStep()) {
        fail(404, "NOT_FOUND", "Demande introuvable.");
    }
    const std::string groupId = select.getColumn(0).getString();
    const std::string userId = select.getColumn(1).getString();
    const std::string status = select.getColumn(2).getString();
    select.reset();
    const GroupRow group = core.requireGroupAdmin(groupId, call.me().userId);
    const bool approve = bodyBool(call, "approve");
    if (status != "pending") {
        fail(409, "ALREADY_DECIDED", "Cette demande a déjà été traitée.");
    }

    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement update(core.db(), "UPDATE join_requests SET status = ? WHERE id = ?");
    update.bind(1, approve ? "approved" : "refused");
    update.bind(2, call.params[0]);
    update.exec();
    if (approve) {
        core.addMember(groupId, userId, "member");
        // Joining a company's house group makes one of its people.
        if (group.kind == "maison") {
            SQLite::Statement org(core.db(), "INSERT INTO org_members SELECT org_id, ?, 'membre'"
                                             " FROM groups WHERE id = ? AND org_id IS NOT NULL"
                                             " ON CONFLICT DO NOTHING");
            org.bind(1, userId);
            org.bind(2, groupId);
            org.exec();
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
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement revoke(core.db(), "UPDATE group_codes SET revoked = 1 WHERE group_id = ?");
    revoke.bind(1, group.id);
    revoke.exec();
    SQLite::Statement insert(core.db(), "INSERT INTO group_codes (code, group_id, created_by,"
                                        " expires_at) VALUES (?, ?, ?, ?)");
    const std::string expiresAt = core.inDays(kCodeLifetimeDays);
    insert.bind(1, code);
    insert.bind(2, group.id);
    insert.bind(3, call.me().userId);
    insert.bind(4, expiresAt);
    insert.exec();
    transaction.commit();
    return Reply::json(Json{{"code", code}, {"expiresAt", expiresAt}});
}

Reply settings(ServerCore& core, const Call& call) {
    const GroupRow group = core.requireGroupAdmin(call.params[0], call.me().userId);
    const std::string share = bodyString(call, "historyShare");
    if (share != "off" && share != "admins" && share != "all") {
        fail(400, "INVALID_FIELD", "Réglage inconnu : « off », « admins » ou « all » attendu.");
    }
    SQLite::Statement update(core.db(), "UPDATE groups SET history_share = ? WHERE id = ?");
    update.bind(1, share);
    update.bind(2, group.id);
    update.exec();
    core.hub().notifyUsers(core.memberIds(group.id), "home");
    return Reply::empty();
}

Reply join(ServerCore& core, const Call& call) {
    const std::string code = normalizeCode(bodyString(call, "code"));
    SQLite::Statement select(core.db(), "SELECT group_id FROM group_codes WHERE code = ? AND"
                                        " revoked = 0 AND expires_at > ?");
    select.bind(1, code);
    select.bind(2, core.now());
    if (!select.executeStep()) {
        fail(404, "INVALID_CODE", "Code invalide ou expiré.");
    }
    const GroupRow group = core.group(select.getColumn(0).getString());
    const std::string& userId = call.me().userId;
    if (core.roleIn(group.id, userId)) {
        fail(409, "ALREADY_MEMBER", "Tu es déjà membre de ce groupe.");
    }
    SQLite::Statement pending(core.db(), "SELECT 1 FROM join_requests WHERE group_id = ? AND"
                                         " user_id = ? AND status = 'pending'");
    pending.bind(1, group.id);
    pending.bind(2, userId);
    if (!pending.executeStep()) {
        SQLite::Statement insert(core.db(),
                                 "INSERT INTO join_requests VALUES (?, ?, ?, 'pending', ?)");
        insert.bind(1, newId("req"));
        insert.bind(2, group.id);
        insert.bind(3, userId);
        insert.bind(4, core.now());
        insert.exec();
    }
    core.hub().notifyUsers(adminsOf(core, group.id), "requests", group.id);
    core.hub().notifyUsers({userId}, "home");
    return Reply::json(Json{{"groupName", group.name}});
}

} // namespace

void addGroupRoutes(Router& router, ServerCore& core) {
    router.add("GET", "/v1/home", Access::SignedIn, [&core](Call& c) { return home(core, c); });
    router.add("GET", "/v1/groups/{}/members", Access::SignedIn,
               [&core](Call& c) { return members(core, c); });
    router.add("POST", "/v1/groups/{}/members/{}/role", Access::SignedIn,
               [&core](Call& c) { return setRole(core, c); });
    router.add("DELETE", "/v1/groups/{}/members/{}", Access::SignedIn,
               [&core](Call& c) { return removeMember(core, c); });
    router.add("GET", "/v1/groups/{}/requests", Access::SignedIn,
               [&core](Call& c) { return joinRequests(core, c); });
    router.add("POST", "/v1/join-requests/{}/decide", Access::SignedIn,
               [&core](Call& c) { return decideJoin(core, c); });
    router.add("POST", "/v1/groups/{}/code", Access::SignedIn,
               [&core](Call& c) { return newGroupCode(core, c); });
    router.add("POST", "/v1/groups/{}/settings", Access::SignedIn,
               [&core](Call& c) { return settings(core, c); });
    router.add("POST", "/v1/join", Access::SignedIn, [&core](Call& c) { return join(core, c); });
}

} // namespace tw::server
