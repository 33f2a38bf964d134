#include "server/store/groups.h"

namespace tw::server::store {

namespace {

std::vector<std::string> firstColumn(sql::Rows rows) {
    std::vector<std::string> values;
    while (rows.next()) {
        values.push_back(rows.text(0));
    }
    return values;
}

} // namespace

std::optional<GroupRow> Groups::find(const std::string& groupId) {
    sql::Rows row = m_db.query(
        "SELECT id, community_id, name, kind, history_share FROM groups WHERE id = ?", {groupId});
    if (!row.next()) {
        return std::nullopt;
    }
    return GroupRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

std::optional<GroupWithRole> Groups::withRoleOf(const std::string& groupId,
                                                const std::string& userId) {
    sql::Rows row = m_db.query(
        "SELECT g.id, g.community_id, g.name, g.kind, g.history_share, m.role FROM groups g"
        " LEFT JOIN memberships m ON m.group_id = g.id AND m.user_id = ? WHERE g.id = ?",
        {userId, groupId});
    if (!row.next()) {
        return std::nullopt;
    }
    return GroupWithRole{GroupRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)},
                         row.optionalText(5)};
}

void Groups::create(const NewGroup& g) {
    m_db.execute("INSERT INTO groups (id, community_id, name, kind, org_id, created_at)"
                 " VALUES (?, ?, ?, ?, ?, ?)",
                 {g.id, g.communityId, g.name, g.kind, g.orgId, g.createdAt});
}

std::optional<std::string> Groups::announcementsOf(const std::string& communityId) {
    return m_db.firstText(
        "SELECT id FROM groups WHERE community_id = ? AND kind = 'annonces' LIMIT 1",
        {communityId});
}

std::vector<GroupOfUser> Groups::ofUserIn(const std::string& communityId,
                                          const std::string& userId) {
    sql::Rows row =
        m_db.query("SELECT g.id, g.name, g.kind, m.role, g.history_share FROM groups g"
                   " JOIN memberships m ON m.group_id = g.id AND m.user_id = ?"
                   " WHERE g.community_id = ?"
                   " ORDER BY CASE g.kind WHEN 'annonces' THEN 0 WHEN 'maison' THEN 1 ELSE 2 END,"
                   " g.created_at, g.id",
                   {userId, communityId});
    std::vector<GroupOfUser> groups;
    while (row.next()) {
        groups.push_back({row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)});
    }
    return groups;
}

std::optional<std::string> Groups::foundingGroupOf(const std::string& adminUserId) {
    return m_db.firstText(
        "SELECT g.id FROM groups g JOIN communities c ON c.id = g.community_id WHERE"
        " c.origin = 'founding' AND c.admin_user_id = ? AND g.kind = 'groupe' LIMIT 1",
        {adminUserId});
}

void Groups::setHistoryShare(const std::string& groupId, const std::string& value) {
    m_db.execute("UPDATE groups SET history_share = ? WHERE id = ?", {value, groupId});
}

std::optional<std::string> Groups::roleOf(const std::string& groupId, const std::string& userId) {
    return m_db.firstText("SELECT role FROM memberships WHERE group_id = ? AND user_id = ?",
                          {groupId, userId});
}

std::vector<std::string> Groups::memberIds(const std::string& groupId) {
    return firstColumn(m_db.query("SELECT user_id FROM memberships WHERE group_id = ?", {groupId}));
}

std::vector<std::string> Groups::adminIds(const std::string& groupId) {
    return firstColumn(m_db.query(
        "SELECT user_id FROM memberships WHERE group_id = ? AND role = 'admin'", {groupId}));
}

std::int64_t Groups::adminCount(const std::string& groupId) {
    return m_db
        .firstInteger("SELECT count(*) FROM memberships WHERE group_id = ? AND role = 'admin'",
                      {groupId})
        .value_or(0);
}

std::vector<MemberRow> Groups::members(const std::string& groupId) {
    sql::Rows row = m_db.query("SELECT u.id, u.display_name, u.username, m.role FROM"
                               " memberships m JOIN users u ON u.id = m.user_id WHERE"
                               " m.group_id = ? ORDER BY m.role = 'admin' DESC,"
                               " u.display_name, u.id",
                               {groupId});
    std::vector<MemberRow> members;
    while (row.next()) {
        members.push_back({row.text(0), row.text(1), row.text(2), row.text(3)});
    }
    return members;
}

void Groups::addMember(const std::string& groupId, const std::string& userId,
                       const std::string& role, const std::string& now) {
    m_db.execute("INSERT INTO memberships (group_id, user_id, role, joined_at)"
                 " VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                 {groupId, userId, role, now});
}

void Groups::removeMember(const std::string& groupId, const std::string& userId) {
    m_db.execute("DELETE FROM memberships WHERE group_id = ? AND user_id = ?", {groupId, userId});
}

void Groups::setRole(const std::string& groupId, const std::string& userId,
                     const std::string& role) {
    m_db.execute("UPDATE memberships SET role = ? WHERE group_id = ? AND user_id = ?",
                 {role, groupId, userId});
}

std::vector<std::string> Groups::groupIdsOf(const std::string& userId) {
    return firstColumn(m_db.query("SELECT group_id FROM memberships WHERE user_id = ?", {userId}));
}

std::vector<std::string> Groups::contactsOf(const std::string& userId) {
    std::vector<std::string> ids{userId};
    for (std::string& other :
         firstColumn(m_db.query("SELECT DISTINCT other.user_id FROM memberships mine"
                                " JOIN memberships other ON other.group_id = mine.group_id"
                                " WHERE mine.user_id = ?",
                                {userId}))) {
        ids.push_back(std::move(other));
    }
    return ids;
}

bool Groups::isMemberIn(const std::string& communityId, const std::string& userId) {
    return m_db
        .query("SELECT 1 FROM memberships m JOIN groups g ON g.id = m.group_id"
               " WHERE g.community_id = ? AND m.user_id = ? LIMIT 1",
               {communityId, userId})
        .next();
}

std::optional<JoinRequestRow> Groups::joinRequest(const std::string& requestId) {
    sql::Rows row =
        m_db.query("SELECT group_id, user_id, status FROM join_requests WHERE id = ?", {requestId});
    if (!row.next()) {
        return std::nullopt;
    }
    return JoinRequestRow{row.text(0), row.text(1), row.text(2)};
}

bool Groups::hasPendingRequest(const std::string& groupId, const std::string& userId) {
    return m_db
        .query("SELECT 1 FROM join_requests WHERE group_id = ? AND"
               " user_id = ? AND status = 'pending'",
               {groupId, userId})
        .next();
}

void Groups::createJoinRequest(const std::string& requestId, const std::string& groupId,
                               const std::string& userId, const std::string& now) {
    m_db.execute("INSERT INTO join_requests VALUES (?, ?, ?, 'pending', ?)",
                 {requestId, groupId, userId, now});
}

bool Groups::decideJoinRequest(const std::string& requestId, bool approve) {
    // Decided by the update itself: two admins deciding at once make one decision.
    return m_db.execute("UPDATE join_requests SET status = ? WHERE id = ? AND status = 'pending'",
                        {approve ? "approved" : "refused", requestId}) == 1;
}

std::int64_t Groups::pendingRequestCount(const std::string& groupId) {
    return m_db
        .firstInteger("SELECT count(*) FROM join_requests WHERE group_id = ? AND"
                      " status = 'pending'",
                      {groupId})
        .value_or(0);
}

std::vector<PendingRequest> Groups::pendingRequests(const std::string& groupId) {
    sql::Rows row = m_db.query("SELECT r.id, u.id, u.display_name, u.username FROM"
                               " join_requests r JOIN users u ON u.id = r.user_id WHERE"
                               " r.group_id = ? AND r.status = 'pending'"
                               " ORDER BY r.created_at, r.id",
                               {groupId});
    std::vector<PendingRequest> requests;
    while (row.next()) {
        requests.push_back({row.text(0), row.text(1), row.text(2), row.text(3)});
    }
    return requests;
}

std::vector<protocol::MyRequest> Groups::requestsOf(const std::string& userId) {
    sql::Rows row = m_db.query("SELECT r.id, g.name, r.status FROM join_requests r JOIN"
                               " groups g ON g.id = r.group_id WHERE r.user_id = ?"
                               " ORDER BY r.created_at DESC, r.id LIMIT 50",
                               {userId});
    std::vector<protocol::MyRequest> requests;
    while (row.next()) {
        requests.push_back({row.text(0), row.text(1), row.text(2)});
    }
    return requests;
}

} // namespace tw::server::store
