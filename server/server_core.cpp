/*
 * Holds the database, the realtime hub and the rules that request handlers share: sessions, group
 * roles, communities and queued deliveries. Sessions and roles are read from m_db at each call and
 * not cached, so a revoked device or a removed member counts at the next check. The require
 * methods and group end in fail when their condition is not met, so the code after them can rely
 * on it. The hub calls back into this class through the hooks given in the constructor, and
 * membersChanged goes the other way.
 */
#include "server/server_core.h"

#include "crypto/records.h"
#include "server/ids.h"
#include "server/sql/postgres_database.h"

#include <algorithm>

namespace tw::server {

// The hooks capture this and use m_db, so the core must stay at one address while the hub lives.
ServerCore::ServerCore(const ServerConfig& config, std::unique_ptr<sql::Database> db)
    : m_config(config)
    , m_db(std::move(db))
    , m_hub(RealtimeHub::Hooks{
          [this](const std::string& token) { return authenticate(token); },
          [this](const Caller& from, const std::string& toDeviceId, const std::string& groupId) {
              // An unknown or revoked device gives no user, and the signal is refused; otherwise
              // both users must have some role in the group.
              const auto toUserId = m_db->firstText(
                  "SELECT user_id FROM devices WHERE id = ? AND revoked_at IS NULL", {toDeviceId});
              return toUserId && roleIn(groupId, from.userId).has_value() &&
                     roleIn(groupId, *toUserId).has_value();
          },
          [this](const Caller& caller) {
              m_db->execute("UPDATE devices SET last_seen_at = ? WHERE id = ?",
                            {now(), caller.deviceId});
          },
          [this](const std::string& messageId, const std::vector<std::string>& deviceIds) {
              return queuedDeliveries(messageId, deviceIds);
          }}) {
    // A link between nodes is made only for a PostgreSQL database; with any other kind there is
    // none.
    if (auto* shared = dynamic_cast<sql::PostgresDatabase*>(m_db.get())) {
        m_nodeLink = std::make_unique<NodeLink>(*shared, m_hub);
    }
}

std::string ServerCore::now() const {
    return isoTime(QDateTime::currentDateTimeUtc());
}

std::string ServerCore::inDays(int days) const {
    return isoTime(QDateTime::currentDateTimeUtc().addDays(days));
}

// Hashed at first use and then kept, as password hashing is slow on purpose. The input is a random
// token that is not kept, and the cost is the configured one, so a check against it takes as much
// work as one against a hash stored at that cost.
const std::string& ServerCore::decoyPasswordHash() {
    if (m_decoyPasswordHash.empty()) {
        m_decoyPasswordHash = hashPassword(newToken(), m_config.passwordCost);
    }
    return m_decoyPasswordHash;
}

// Looks the session up by digest, the form openSession stores. The joins make it void as soon as
// the user is not active or the device is revoked, even while its sessions row remains. The digest
// goes into Caller, where closeSession compares it.
std::optional<Caller> ServerCore::authenticate(const std::string& token) {
    const std::string hash = tokenDigest(token);
    sql::Rows session =
        m_db->query("SELECT s.user_id, s.device_id FROM sessions s"
                    " JOIN users u ON u.id = s.user_id JOIN devices d ON d.id = s.device_id"
                    " WHERE s.token_hash = ? AND u.status = 'active' AND d.revoked_at IS NULL",
                    {hash});
    if (!session.next()) {
        return std::nullopt;
    }
    return Caller{session.text(0), session.text(1), hash};
}

// The plain token exists only in the return value, as the table gets its digest. The INSERT names
// no columns, so its values must follow the column order of sessions.
std::string ServerCore::openSession(const std::string& userId, const std::string& deviceId) {
    std::string token = newToken();
    m_db->execute("INSERT INTO sessions VALUES (?, ?, ?, ?)",
                  {tokenDigest(token), userId, deviceId, now()});
    return token;
}

GroupRow ServerCore::group(const std::string& groupId) {
    sql::Rows row = m_db->query(
        "SELECT id, community_id, name, kind, history_share FROM groups WHERE id = ?", {groupId});
    if (!row.next()) {
        fail(404, "NOT_FOUND", "Groupe introuvable");
    }
    return GroupRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

std::optional<std::string> ServerCore::roleIn(const std::string& groupId,
                                              const std::string& userId) {
    return m_db->firstText("SELECT role FROM memberships WHERE group_id = ? AND user_id = ?",
                           {groupId, userId});
}

// The left join tells two refusals apart: no row means no such group (404), and a row whose role,
// column 5, is null means the user is not a member (403).
ServerCore::Membership ServerCore::requireMembership(const std::string& groupId,
                                                     const std::string& userId) {
    // One round trip on the path of every post rather than two.
    sql::Rows row = m_db->query(
        "SELECT g.id, g.community_id, g.name, g.kind, g.history_share, m.role FROM groups g"
        " LEFT JOIN memberships m ON m.group_id = g.id AND m.user_id = ? WHERE g.id = ?",
        {userId, groupId});
    if (!row.next()) {
        fail(404, "NOT_FOUND", "Groupe introuvable");
    }
    if (row.isNull(5)) {
        fail(403, "FORBIDDEN", "Tu n'es pas membre de ce groupe.");
    }
    return Membership{GroupRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)},
                      row.text(5)};
}

GroupRow ServerCore::requireMember(const std::string& groupId, const std::string& userId) {
    return requireMembership(groupId, userId).group;
}

// A non-member is turned away by requireMembership, with its own 403, before the role is looked
// at.
GroupRow ServerCore::requireGroupAdmin(const std::string& groupId, const std::string& userId) {
    Membership membership = requireMembership(groupId, userId);
    if (membership.role != "admin") {
        fail(403, "FORBIDDEN", "Action réservée aux administrateurs du groupe.");
    }
    return std::move(membership.group);
}

std::vector<std::string> ServerCore::memberIds(const std::string& groupId) {
    sql::Rows members =
        m_db->query("SELECT user_id FROM memberships WHERE group_id = ?", {groupId});
    std::vector<std::string> ids;
    while (members.next()) {
        ids.push_back(members.text(0));
    }
    return ids;
}

// A membership that already exists stays as it is: adding an admin as "member" neither lowers the
// role nor changes joined_at.
void ServerCore::addMember(const std::string& groupId, const std::string& userId,
                           const std::string& role) {
    m_db->execute("INSERT INTO memberships (group_id, user_id, role, joined_at)"
                  " VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                  {groupId, userId, role, now()});
}

// Looks for the kind that createCommunity gives its first group; the two texts must stay the same.
std::optional<std::string> ServerCore::announcementsGroup(const std::string& communityId) {
    return m_db->firstText(
        "SELECT id FROM groups WHERE community_id = ? AND kind = 'annonces' LIMIT 1",
        {communityId});
}

bool ServerCore::isCommunityAdmin(const std::string& communityId, const std::string& userId) {
    return m_db
        ->query("SELECT 1 FROM communities WHERE id = ? AND admin_user_id = ?",
                {communityId, userId})
        .next();
}

// The community's admin belongs even without a membership; anyone else needs one in at least one
// of its groups.
bool ServerCore::belongsToCommunity(const std::string& communityId, const std::string& userId) {
    if (isCommunityAdmin(communityId, userId)) {
        return true;
    }
    return m_db
        ->query("SELECT 1 FROM memberships m JOIN groups g ON g.id = m.group_id"
                " WHERE g.community_id = ? AND m.user_id = ? LIMIT 1",
                {communityId, userId})
        .next();
}

void ServerCore::requireCommunity(const std::string& communityId) {
    if (!m_db->query("SELECT 1 FROM communities WHERE id = ?", {communityId}).next()) {
        fail(404, "NOT_FOUND", "Communauté introuvable");
    }
}

std::string ServerCore::createGroup(const std::string& communityId, const std::string& name,
                                    const std::string& kind, const std::string& adminUserId,
                                    const std::optional<std::string>& orgId) {
    std::string groupId = newId("grp");
    m_db->execute("INSERT INTO groups (id, community_id, name, kind, org_id, created_at)"
                  " VALUES (?, ?, ?, ?, ?, ?)",
                  {groupId, communityId, name, kind, orgId, now()});
    addMember(groupId, adminUserId, "admin");
    return groupId;
}

std::string ServerCore::createCommunity(const std::string& name, const std::string& origin,
                                        const std::string& adminUserId) {
    std::string communityId = newId("com");
    m_db->execute("INSERT INTO communities VALUES (?, ?, ?, ?, ?)",
                  {communityId, name, origin, adminUserId, now()});

    createGroup(communityId, "Annonces", "annonces", adminUserId);
    return communityId;
}

// A requester already in org_members is raised to responsable rather than refused, and one already
// in the announcements group keeps the role held there. A community without such a group does not
// stop the approval.
void ServerCore::approveOrg(const std::string& orgId) {
    sql::Rows org =
        m_db->query("SELECT community_id, name, requester_user_id FROM orgs WHERE id = ?", {orgId});
    if (!org.next()) {
        fail(404, "NOT_FOUND", "Entreprise introuvable");
    }
    const std::string communityId = org.text(0);
    const std::string name = org.text(1);
    const std::string requester = org.text(2);

    m_db->execute("UPDATE orgs SET status = 'approved' WHERE id = ?", {orgId});
    m_db->execute("INSERT INTO org_members VALUES (?, ?, 'responsable')"
                  " ON CONFLICT (org_id, user_id) DO UPDATE SET role = 'responsable'",
                  {orgId, requester});

    createGroup(communityId, name, "maison", requester, orgId);
    if (const auto announcements = announcementsGroup(communityId)) {
        addMember(*announcements, requester, "member");
    }
}

// The id breaks ties between equal created_at values, so the order does not vary between calls.
std::vector<DeviceRow> ServerCore::activeDevices(const std::string& userId) {
    sql::Rows row =
        m_db->query("SELECT id, user_id, name, sign_pk, box_pk, last_seen_at FROM devices"
                    " WHERE user_id = ? AND revoked_at IS NULL ORDER BY created_at, id",
                    {userId});
    std::vector<DeviceRow> devices;
    while (row.next()) {
        devices.push_back(DeviceRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4),
                                    row.optionalText(5)});
    }
    return devices;
}

// Starts with the user, who is thus listed even without a group. The self-join also returns the
// user once in a group, so the id can appear twice; notifyHere sends once all the same.
std::vector<std::string> ServerCore::contactsOf(const std::string& userId) {
    sql::Rows other = m_db->query("SELECT DISTINCT other.user_id FROM memberships mine"
                                  " JOIN memberships other ON other.group_id = mine.group_id"
                                  " WHERE mine.user_id = ?",
                                  {userId});
    std::vector<std::string> ids{userId};
    while (other.next()) {
        ids.push_back(other.text(0));
    }
    return ids;
}

// Reads columns by position, so it depends on the order in kDeliveryColumns. Column 7 comes before
// 6 because Delivery takes its fields in another order.
Json ServerCore::deliveryJson(const sql::Rows& row) {
    return crypto::Delivery{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4),
                            row.text(5), row.text(7), row.text(6), row.text(8)}
        .toJson();
}

// Reads the deliveries in parts of 50 devices. For 60 devices the second part holds ten ids, then
// the last one 40 more times; IN returns no row twice for that. An empty list runs no query, so
// size() - 1 is not computed at zero.
std::vector<std::pair<std::string, Json>>
ServerCore::queuedDeliveries(const std::string& messageId,
                             const std::vector<std::string>& deviceIds) {
    std::vector<std::pair<std::string, Json>> found;
    constexpr std::size_t kPerStatement = 50;
    // One statement text for every part: a short last part repeats its last device.
    static const std::string select = "SELECT " + std::string(kDeliveryColumns) +
                                      ", device_id FROM deliveries WHERE message_id = ? AND"
                                      " device_id IN (" +
                                      sql::placeholders(kPerStatement) + ")";
    for (std::size_t start = 0; start < deviceIds.size(); start += kPerStatement) {
        std::vector<sql::Arg> args{messageId};
        for (std::size_t at = start; at < start + kPerStatement; ++at) {
            args.emplace_back(deviceIds[std::min(at, deviceIds.size() - 1)]);
        }
        sql::Rows row = m_db->query(select, args);
        while (row.next()) {
            // device_id is column 9, right after the nine that deliveryJson reads.
            found.emplace_back(row.text(9), deliveryJson(row));
        }
    }
    return found;
}

// To be called once the membership change is written, as the members are read here. alsoTell is
// for users that query no longer finds, such as one just removed.
void ServerCore::membersChanged(const std::string& groupId, std::vector<std::string> alsoTell) {
    std::vector<std::string> users = memberIds(groupId);
    users.insert(users.end(), alsoTell.begin(), alsoTell.end());
    m_hub.notifyUsers(users, "members", groupId);
}

} // namespace tw::server
