/*
 * Keeps communities, their companies and the companies' members in three tables, each call being
 * one statement. A company starts 'pending' and leaves that status through decideOrg() or
 * markApproved(); its member rows can exist before that, but the queries on a user's role or
 * companies count only approved ones. Administering a community is a column of its own row, while
 * belonging to one is worked out from group memberships.
 */
#include "server/store/communities.h"

namespace tw::server::store {

void Communities::create(const std::string& id, const std::string& name, const std::string& origin,
                         const std::string& adminUserId, const std::string& now) {
    // The values go by position, so their order must match the table's columns.
    m_db.execute("INSERT INTO communities VALUES (?, ?, ?, ?, ?)",
                 {id, name, origin, adminUserId, now});
}

bool Communities::exists(const std::string& communityId) {
    return m_db.query("SELECT 1 FROM communities WHERE id = ?", {communityId}).next();
}

// False for an unknown community as well as for another user.
bool Communities::isAdmin(const std::string& communityId, const std::string& userId) {
    return m_db
        .query("SELECT 1 FROM communities WHERE id = ? AND admin_user_id = ?",
               {communityId, userId})
        .next();
}

std::optional<std::string> Communities::adminOf(const std::string& communityId) {
    return m_db.firstText("SELECT admin_user_id FROM communities WHERE id = ?", {communityId});
}

std::vector<CommunityOfUser> Communities::of(const std::string& userId) {
    // The user fills three placeholders: the flag, the communities administered and those reached
    // through a group. UNION drops duplicates, so someone who administers a community and has two
    // groups in it gets it once, with the flag true.
    sql::Rows row =
        m_db.query("SELECT c.id, c.name, c.admin_user_id = ? FROM communities c WHERE c.id IN"
                   " (SELECT id FROM communities WHERE admin_user_id = ? UNION"
                   " SELECT g.community_id FROM memberships m JOIN groups g ON g.id = m.group_id"
                   " WHERE m.user_id = ?) ORDER BY c.created_at, c.id",
                   {userId, userId, userId});
    std::vector<CommunityOfUser> communities;
    while (row.next()) {
        communities.push_back({row.text(0), row.text(1), row.integer(2) != 0});
    }
    return communities;
}

std::vector<protocol::AdminCommunity> Communities::all() {
    // Counted in subqueries: joining both tables would multiply the rows, 2 companies and 3 groups
    // giving 6.
    sql::Rows row = m_db.query(
        "SELECT c.id, c.name, c.origin,"
        " (SELECT count(*) FROM orgs o WHERE o.community_id = c.id AND o.status = 'approved'),"
        " (SELECT count(*) FROM groups g WHERE g.community_id = c.id)"
        " FROM communities c ORDER BY c.created_at, c.id");
    std::vector<protocol::AdminCommunity> communities;
    while (row.next()) {
        communities.push_back(
            {row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4)});
    }
    return communities;
}

std::optional<OrgRow> Communities::org(const std::string& orgId) {
    sql::Rows row = m_db.query(
        "SELECT community_id, name, status, requester_user_id FROM orgs WHERE id = ?", {orgId});
    if (!row.next()) {
        return std::nullopt;
    }
    return OrgRow{row.text(0), row.text(1), row.text(2), row.text(3)};
}

void Communities::createOrg(const NewOrg& o) {
    // The status is fixed in the statement: a new company is 'pending' whatever the caller passes.
    m_db.execute("INSERT INTO orgs VALUES (?, ?, ?, ?, ?, 'pending', ?)",
                 {o.id, o.communityId, o.name, o.requesterUserId, o.invitedBy, o.createdAt});
}

// Also false for an unknown id. After a refusal, a later approval finds no 'pending' row and
// leaves the company refused.
bool Communities::decideOrg(const std::string& orgId, bool approve) {
    // Decided by the update itself: two decisions at once make one.
    return m_db.execute("UPDATE orgs SET status = ? WHERE id = ? AND status = 'pending'",
                        {approve ? "approved" : "refused", orgId}) == 1;
}

// Unlike decideOrg(), sets the status whatever it was, a refusal included, and does not tell
// whether the company exists.
void Communities::markApproved(const std::string& orgId) {
    m_db.execute("UPDATE orgs SET status = 'approved' WHERE id = ?", {orgId});
}

// Promotes an existing 'membre' in place; repeating the call changes nothing more.
void Communities::makeResponsable(const std::string& orgId, const std::string& userId) {
    m_db.execute("INSERT INTO org_members VALUES (?, ?, 'responsable')"
                 " ON CONFLICT (org_id, user_id) DO UPDATE SET role = 'responsable'",
                 {orgId, userId});
}

// Selects its row from the group, so a group without a company, or an unknown one, inserts
// nothing. An existing member keeps their role: a 'responsable' who joins is not turned into a
// 'membre'.
void Communities::joinCompanyOfHouseGroup(const std::string& groupId, const std::string& userId) {
    m_db.execute("INSERT INTO org_members SELECT org_id, ?, 'membre' FROM groups"
                 " WHERE id = ? AND org_id IS NOT NULL ON CONFLICT DO NOTHING",
                 {userId, groupId});
}

// Rows come in no set order, unlike those of orgNamesOf(), which sorts by name.
std::vector<protocol::OrgMembership> Communities::orgsOf(const std::string& communityId,
                                                         const std::string& userId) {
    sql::Rows row = m_db.query("SELECT o.id, o.name, om.role FROM orgs o JOIN org_members"
                               " om ON om.org_id = o.id WHERE o.community_id = ? AND"
                               " om.user_id = ? AND o.status = 'approved'",
                               {communityId, userId});
    std::vector<protocol::OrgMembership> orgs;
    while (row.next()) {
        protocol::OrgMembership org;
        org.id = row.text(0);
        org.name = row.text(1);
        org.role = row.text(2);
        orgs.push_back(std::move(org));
    }
    return orgs;
}

std::vector<std::string> Communities::orgNamesOf(const std::string& communityId,
                                                 const std::string& userId) {
    sql::Rows row = m_db.query("SELECT o.name FROM orgs o JOIN org_members om ON"
                               " om.org_id = o.id WHERE o.community_id = ? AND"
                               " om.user_id = ? AND o.status = 'approved' ORDER BY o.name",
                               {communityId, userId});
    std::vector<std::string> names;
    while (row.next()) {
        names.push_back(row.text(0));
    }
    return names;
}

// One approved company is enough; acting for a company still pending does not count.
bool Communities::isResponsableIn(const std::string& communityId, const std::string& userId) {
    return m_db
        .query("SELECT 1 FROM org_members om JOIN orgs o ON o.id = om.org_id"
               " WHERE o.community_id = ? AND o.status = 'approved' AND"
               " om.user_id = ? AND om.role = 'responsable'",
               {communityId, userId})
        .next();
}

// count(*) gives a row even when nothing matches, so the 0 is only a fallback.
std::int64_t Communities::pendingOrgCount(const std::string& communityId) {
    return m_db
        .firstInteger("SELECT count(*) FROM orgs WHERE community_id = ? AND status = 'pending'",
                      {communityId})
        .value_or(0);
}

std::vector<protocol::PendingOrg> Communities::pendingOrgs(const std::string& communityId) {
    // Oldest request first, the id settling equal times. `invited_by` may be null, hence the
    // optional read.
    sql::Rows row = m_db.query("SELECT o.id, o.name, u.display_name, u.username,"
                               " o.invited_by FROM orgs o JOIN users u ON"
                               " u.id = o.requester_user_id WHERE o.community_id = ? AND"
                               " o.status = 'pending' ORDER BY o.created_at, o.id",
                               {communityId});
    std::vector<protocol::PendingOrg> orgs;
    while (row.next()) {
        orgs.push_back({row.text(0), row.text(1), {row.text(2), row.text(3)}, row.optionalText(4)});
    }
    return orgs;
}

// Stops at 50: older requests beyond that are left out without notice. A company drops off this
// list as soon as its status becomes 'approved'.
std::vector<protocol::MyOrgRequest> Communities::orgRequestsOf(const std::string& userId) {
    // Approved companies show as communities; only pending and refused ones are requests.
    sql::Rows row =
        m_db.query("SELECT o.id, o.name, c.name, o.status FROM orgs o JOIN communities c ON"
                   " c.id = o.community_id WHERE o.requester_user_id = ? AND o.status != 'approved'"
                   " ORDER BY o.created_at DESC, o.id LIMIT 50",
                   {userId});
    std::vector<protocol::MyOrgRequest> requests;
    while (row.next()) {
        requests.push_back({row.text(0), row.text(1), row.text(2), row.text(3)});
    }
    return requests;
}

} // namespace tw::server::store
