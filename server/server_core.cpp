#include "server/server_core.h"

#include "server/ids.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>

namespace tw::server {

namespace {

std::optional<std::string> optionalText(const SQLite::Column& column) {
    return column.isNull() ? std::nullopt : std::optional<std::string>(column.getString());
}

} // namespace

ServerCore::ServerCore(const ServerConfig& config, std::unique_ptr<SQLite::Database> db)
    : m_config(config)
    , m_db(std::move(db))
    , m_hub(RealtimeHub::Hooks{
          [this](const std::string& token) { return authenticate(token); },
          [this](const Caller& from, const std::string& toDeviceId, const std::string& groupId) {
              auto target = m_statements.lend("SELECT user_id FROM devices WHERE id = ? AND "
                                              "revoked_at IS NULL");
              target->bind(1, toDeviceId);
              if (!target->executeStep()) {
                  return false;
              }
              const std::string toUserId = target->getColumn(0).getString();
              return roleIn(groupId, from.userId).has_value() &&
                     roleIn(groupId, toUserId).has_value();
          },
          [this](const Caller& caller) {
              auto seen = m_statements.lend("UPDATE devices SET last_seen_at = ? WHERE id = ?");
              seen->bind(1, now());
              seen->bind(2, caller.deviceId);
              seen->exec();
          }}) {}

std::string ServerCore::now() const {
    return isoTime(QDateTime::currentDateTimeUtc());
}

std::string ServerCore::inDays(int days) const {
    return isoTime(QDateTime::currentDateTimeUtc().addDays(days));
}

const std::string& ServerCore::decoyPasswordHash() {
    if (m_decoyPasswordHash.empty()) {
        m_decoyPasswordHash = hashPassword(newToken(), m_config.passwordCost);
    }
    return m_decoyPasswordHash;
}

std::optional<Caller> ServerCore::authenticate(const std::string& token) {
    const std::string hash = tokenDigest(token);
    auto select = m_statements.lend(
        "SELECT s.user_id, s.device_id FROM sessions s"
        " JOIN users u ON u.id = s.user_id JOIN devices d ON d.id = s.device_id"
        " WHERE s.token_hash = ? AND u.status = 'active' AND d.revoked_at IS NULL");
    select->bind(1, hash);
    if (!select->executeStep()) {
        return std::nullopt;
    }
    return Caller{select->getColumn(0).getString(), select->getColumn(1).getString(), hash};
}

std::string ServerCore::openSession(const std::string& userId, const std::string& deviceId) {
    std::string token = newToken();
    auto insert = m_statements.lend("INSERT INTO sessions VALUES (?, ?, ?, ?)");
    insert->bind(1, tokenDigest(token));
    insert->bind(2, userId);
    insert->bind(3, deviceId);
    insert->bind(4, now());
    insert->exec();
    return token;
}

GroupRow ServerCore::group(const std::string& groupId) {
    auto select = m_statements.lend(
        "SELECT id, community_id, name, kind, history_share FROM groups WHERE id = ?");
    select->bind(1, groupId);
    if (!select->executeStep()) {
        fail(404, "NOT_FOUND", "Groupe introuvable");
    }
    return GroupRow{select->getColumn(0).getString(), select->getColumn(1).getString(),
                    select->getColumn(2).getString(), select->getColumn(3).getString(),
                    select->getColumn(4).getString()};
}

std::optional<std::string> ServerCore::roleIn(const std::string& groupId,
                                              const std::string& userId) {
    auto select =
        m_statements.lend("SELECT role FROM memberships WHERE group_id = ? AND user_id = ?");
    select->bind(1, groupId);
    select->bind(2, userId);
    if (!select->executeStep()) {
        return std::nullopt;
    }
    return select->getColumn(0).getString();
}

GroupRow ServerCore::requireMember(const std::string& groupId, const std::string& userId) {
    GroupRow row = group(groupId);
    if (!roleIn(groupId, userId)) {
        fail(403, "FORBIDDEN", "Tu n'es pas membre de ce groupe.");
    }
    return row;
}

GroupRow ServerCore::requireGroupAdmin(const std::string& groupId, const std::string& userId) {
    GroupRow row = group(groupId);
    const auto role = roleIn(groupId, userId);
    if (!role) {
        fail(403, "FORBIDDEN", "Tu n'es pas membre de ce groupe.");
    }
    if (*role != "admin") {
        fail(403, "FORBIDDEN", "Action réservée aux administrateurs du groupe.");
    }
    return row;
}

std::vector<std::string> ServerCore::memberIds(const std::string& groupId) {
    auto select = m_statements.lend("SELECT user_id FROM memberships WHERE group_id = ?");
    select->bind(1, groupId);
    std::vector<std::string> ids;
    while (select->executeStep()) {
        ids.push_back(select->getColumn(0).getString());
    }
    return ids;
}

void ServerCore::addMember(const std::string& groupId, const std::string& userId,
                           const std::string& role) {
    auto insert = m_statements.lend("INSERT INTO memberships (group_id, user_id, role, joined_at)"
                                    " VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING");
    insert->bind(1, groupId);
    insert->bind(2, userId);
    insert->bind(3, role);
    insert->bind(4, now());
    insert->exec();
}

std::optional<std::string> ServerCore::announcementsGroup(const std::string& communityId) {
    auto select = m_statements.lend(
        "SELECT id FROM groups WHERE community_id = ? AND kind = 'annonces' LIMIT 1");
    select->bind(1, communityId);
    if (!select->executeStep()) {
        return std::nullopt;
    }
    return select->getColumn(0).getString();
}

bool ServerCore::isCommunityAdmin(const std::string& communityId, const std::string& userId) {
    auto select = m_statements.lend("SELECT 1 FROM communities WHERE id = ? AND admin_user_id = ?");
    select->bind(1, communityId);
    select->bind(2, userId);
    return select->executeStep();
}

bool ServerCore::belongsToCommunity(const std::string& communityId, const std::string& userId) {
    if (isCommunityAdmin(communityId, userId)) {
        return true;
    }
    auto select = m_statements.lend("SELECT 1 FROM memberships m JOIN groups g ON g.id = m.group_id"
                                    " WHERE g.community_id = ? AND m.user_id = ? LIMIT 1");
    select->bind(1, communityId);
    select->bind(2, userId);
    return select->executeStep();
}

void ServerCore::requireCommunity(const std::string& communityId) {
    auto select = m_statements.lend("SELECT 1 FROM communities WHERE id = ?");
    select->bind(1, communityId);
    if (!select->executeStep()) {
        fail(404, "NOT_FOUND", "Communauté introuvable");
    }
}

std::string ServerCore::createGroup(const std::string& communityId, const std::string& name,
                                    const std::string& kind, const std::string& adminUserId,
                                    const std::optional<std::string>& orgId) {
    std::string groupId = newId("grp");
    auto insert =
        m_statements.lend("INSERT INTO groups (id, community_id, name, kind, org_id, created_at)"
                          " VALUES (?, ?, ?, ?, ?, ?)");
    insert->bind(1, groupId);
    insert->bind(2, communityId);
    insert->bind(3, name);
    insert->bind(4, kind);
    if (orgId) {
        insert->bind(5, *orgId);
    } else {
        insert->bind(5);
    }
    insert->bind(6, now());
    insert->exec();
    addMember(groupId, adminUserId, "admin");
    return groupId;
}

std::string ServerCore::createCommunity(const std::string& name, const std::string& origin,
                                        const std::string& adminUserId) {
    std::string communityId = newId("com");
    auto community = m_statements.lend("INSERT INTO communities VALUES (?, ?, ?, ?, ?)");
    community->bind(1, communityId);
    community->bind(2, name);
    community->bind(3, origin);
    community->bind(4, adminUserId);
    community->bind(5, now());
    community->exec();

    createGroup(communityId, "Annonces", "annonces", adminUserId);
    return communityId;
}

void ServerCore::approveOrg(const std::string& orgId) {
    auto select =
        m_statements.lend("SELECT community_id, name, requester_user_id FROM orgs WHERE id = ?");
    select->bind(1, orgId);
    if (!select->executeStep()) {
        fail(404, "NOT_FOUND", "Entreprise introuvable");
    }
    const std::string communityId = select->getColumn(0).getString();
    const std::string name = select->getColumn(1).getString();
    const std::string requester = select->getColumn(2).getString();

    auto approve = m_statements.lend("UPDATE orgs SET status = 'approved' WHERE id = ?");
    approve->bind(1, orgId);
    approve->exec();
    auto member = m_statements.lend("INSERT INTO org_members VALUES (?, ?, 'responsable')"
                                    " ON CONFLICT DO UPDATE SET role = 'responsable'");
    member->bind(1, orgId);
    member->bind(2, requester);
    member->exec();

    createGroup(communityId, name, "maison", requester, orgId);
    if (const auto announcements = announcementsGroup(communityId)) {
        addMember(*announcements, requester, "member");
    }
}

std::vector<DeviceRow> ServerCore::activeDevices(const std::string& userId) {
    auto select =
        m_statements.lend("SELECT id, user_id, name, sign_pk, box_pk, last_seen_at FROM devices"
                          " WHERE user_id = ? AND revoked_at IS NULL ORDER BY created_at, id");
    select->bind(1, userId);
    std::vector<DeviceRow> devices;
    while (select->executeStep()) {
        devices.push_back(
            DeviceRow{select->getColumn(0).getString(), select->getColumn(1).getString(),
                      select->getColumn(2).getString(), select->getColumn(3).getString(),
                      select->getColumn(4).getString(), optionalText(select->getColumn(5))});
    }
    return devices;
}

std::vector<std::string> ServerCore::contactsOf(const std::string& userId) {
    auto select = m_statements.lend("SELECT DISTINCT other.user_id FROM memberships mine"
                                    " JOIN memberships other ON other.group_id = mine.group_id"
                                    " WHERE mine.user_id = ?");
    select->bind(1, userId);
    std::vector<std::string> ids{userId};
    while (select->executeStep()) {
        ids.push_back(select->getColumn(0).getString());
    }
    return ids;
}

void ServerCore::membersChanged(const std::string& groupId, std::vector<std::string> alsoTell) {
    std::vector<std::string> users = memberIds(groupId);
    users.insert(users.end(), alsoTell.begin(), alsoTell.end());
    m_hub.notifyUsers(users, "members", groupId);
}

} // namespace tw::server
