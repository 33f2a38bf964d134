/*
 * Holds one node's shared state: the database, the stores over it, the rate limiters, the realtime
 * hub and, on PostgreSQL, the link to the other nodes. Requests come here for common checks, which
 * either return what they read or refuse with an HTTP status and a French message. The hub calls
 * back into the same object through hooks, so a channel's token and a signal's target are judged
 * by the same lookups as a request. Session tokens reach the session store as digests.
 */
#include "server/server_core.h"

#include "crypto/records.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/sql/postgres_database.h"

#include <algorithm>

namespace tw::server {

namespace errors = protocol::errors;

// Members are built in the order the header declares them, and that order matters: the stores take
// *m_db because the parameter is empty after the move, and the hub takes m_metrics and hooks that
// reach the stores. Destruction runs in reverse, so m_nodeLink goes first, while the hub and the
// database it was given still exist.
ServerCore::ServerCore(const ServerConfig& config, std::unique_ptr<sql::Database> db)
    : m_config(config)
    , m_db(std::move(db))
    , m_accounts(*m_db)
    , m_devices(*m_db)
    , m_communities(*m_db)
    , m_groups(*m_db)
    , m_codes(*m_db)
    , m_deliveries(*m_db)
    , m_payments(*m_db)
    , m_signInFailures(*m_db)
    , m_apkLinks(*m_db)
    , m_nodeEvents(*m_db)
    , m_auditLog(*m_db)
    , m_posts(config.limits.postsPerSecond, config.limits.postBurst)
    , m_postBytes(static_cast<double>(config.limits.postBytesPerMinute) / 60.0,
                  static_cast<double>(config.limits.postBytesPerMinute))
    , m_hub(RealtimeHub::Hooks{
                [this](const std::string& token) { return authenticate(token); },
                [this](const Caller& from, const std::string& toDeviceId,
                       const std::string& groupId) {
                    // A signal passes only when the target device has an active owner and both the
                    // sender and that owner hold a role, whichever it is, in the named group.
                    // Without an active owner the test stops before a role is looked up.
                    const auto toUserId = m_devices.activeOwner(toDeviceId);
                    return toUserId && roleIn(groupId, from.userId).has_value() &&
                           roleIn(groupId, *toUserId).has_value();
                },
                [this](const Caller& caller) { m_devices.seen(caller.deviceId, now()); },
                [this](const std::string& messageId, const std::vector<std::string>& deviceIds) {
                    return queuedDeliveries(messageId, deviceIds);
                }},
            RealtimeHub::Limits{config.limits.framesPerSecond, config.limits.signalsPerSecond},
            m_metrics) {
    if (m_config.metricsListen) {
        // Statement durations feed the figures served at metricsListen, so the observer is
        // installed only when that address is set.
        m_db->observeStatements(
            [this](std::chrono::nanoseconds duration) { m_metrics.observeStatement(duration); });
    }
    // The cast gives null for a database that is not PostgreSQL; m_nodeLink then stays empty and
    // noticesListening() returns nothing.
    if (auto* shared = dynamic_cast<sql::PostgresDatabase*>(m_db.get())) {
        m_nodeLink = std::make_unique<NodeLink>(*shared, m_nodeEvents, m_hub, m_metrics);
    }
}

void ServerCore::admitPost(const std::string& userId, std::size_t bytes) {
    const auto now = LimitClock::now();
    // Both limits are asked at one shared instant, count first: a post refused for its count never
    // reaches the byte limiter, whereas one refused for its bytes has already been admitted by the
    // count.
    int wait = m_posts.admit(userId, 1, now);
    Metrics::Throttled limit = Metrics::Throttled::Posts;
    if (wait == 0) {
        // With the default of 67,108,864 bytes a minute, this limiter was set up with about
        // 1,118,481 bytes a second and a burst of the whole minute's allowance.
        wait = m_postBytes.admit(userId, static_cast<double>(bytes), now);
        // Follows the last limiter asked, so that the throttling figure names the one that
        // refused.
        limit = Metrics::Throttled::PostBytes;
    }
    if (wait > 0) {
        m_metrics.countThrottled(limit);
        throw ApiFailure(429, errors::kRateLimited, "Trop de messages envoyés d'un coup.", wait);
    }
}

void ServerCore::audit(const Call& call, Act act, const std::optional<Caller>& actor) {
    // An explicit actor wins over the signed-in caller, for a call that carries none or acts for
    // another. With neither, the row is still written, without user or device.
    const std::optional<Caller>& by = actor ? actor : call.caller;
    store::AuditRow row{now(),
                        std::move(act.action),
                        by ? std::optional(by->userId) : std::nullopt,
                        by ? std::optional(by->deviceId) : std::nullopt,
                        std::move(act.targetUserId),
                        std::move(act.groupId),
                        std::move(act.orgId),
                        std::move(act.communityId),
                        call.clientAddress,
                        std::move(act.detail)};
    m_auditLog.record(row);
}

std::string ServerCore::now() const {
    return isoTime(QDateTime::currentDateTimeUtc());
}

std::string ServerCore::inDays(int days) const {
    return isoTime(QDateTime::currentDateTimeUtc().addDays(days));
}

const std::string& ServerCore::decoyPasswordHash() {
    // Empty means not made yet. The hashed token is dropped at once, and the configured cost makes
    // a check against this hash as much work as one against a real hash of that cost. The first
    // call pays for a full hashing.
    if (m_decoyPasswordHash.empty()) {
        m_decoyPasswordHash = hashPassword(newToken(), m_config.passwordCost);
    }
    return m_decoyPasswordHash;
}

std::optional<Caller> ServerCore::authenticate(const std::string& token) {
    const std::string hash = tokenDigest(token);
    const auto owner = m_accounts.session(hash);
    if (!owner) {
        return std::nullopt;
    }
    // The caller carries the digest, not the token, so later steps can name the session without
    // holding the token itself.
    return Caller{owner->userId, owner->deviceId, hash};
}

std::string ServerCore::openSession(const std::string& userId, const std::string& deviceId) {
    std::string token = newToken();
    // Only the digest is handed to the store: the token exists in the return value alone and
    // cannot be read back later.
    m_accounts.openSession(tokenDigest(token), userId, deviceId, now());
    return token;
}

GroupRow ServerCore::group(const std::string& groupId) {
    auto found = m_groups.find(groupId);
    if (!found) {
        fail(404, errors::kNotFound, "Groupe introuvable");
    }
    return std::move(*found);
}

std::optional<std::string> ServerCore::roleIn(const std::string& groupId,
                                              const std::string& userId) {
    return m_groups.roleOf(groupId, userId);
}

ServerCore::Membership ServerCore::requireMembership(const std::string& groupId,
                                                     const std::string& userId) {
    auto found = m_groups.withRoleOf(groupId, userId);
    if (!found) {
        fail(404, errors::kNotFound, "Groupe introuvable");
    }
    // A row without a role means the group exists but the user is outside it, hence 403 here and
    // 404 above.
    if (!found->role) {
        fail(403, errors::kForbidden, "Tu n'es pas membre de ce groupe.");
    }
    return Membership{std::move(found->group), std::move(*found->role)};
}

GroupRow ServerCore::requireMember(const std::string& groupId, const std::string& userId) {
    return requireMembership(groupId, userId).group;
}

GroupRow ServerCore::requireGroupAdmin(const std::string& groupId, const std::string& userId) {
    Membership membership = requireMembership(groupId, userId);
    if (membership.role != "admin") {
        fail(403, errors::kForbidden, "Action réservée aux administrateurs du groupe.");
    }
    return std::move(membership.group);
}

std::vector<std::string> ServerCore::memberIds(const std::string& groupId) {
    return m_groups.memberIds(groupId);
}

void ServerCore::addMember(const std::string& groupId, const std::string& userId,
                           const std::string& role) {
    m_groups.addMember(groupId, userId, role, now());
}

std::optional<std::string> ServerCore::announcementsGroup(const std::string& communityId) {
    return m_groups.announcementsOf(communityId);
}

bool ServerCore::isCommunityAdmin(const std::string& communityId, const std::string& userId) {
    return m_communities.isAdmin(communityId, userId);
}

bool ServerCore::belongsToCommunity(const std::string& communityId, const std::string& userId) {
    // An admin of the community belongs to it even without a place in its groups, and the second
    // lookup is then skipped.
    return isCommunityAdmin(communityId, userId) || m_groups.isMemberIn(communityId, userId);
}

void ServerCore::requireCommunity(const std::string& communityId) {
    if (!m_communities.exists(communityId)) {
        fail(404, errors::kNotFound, "Communauté introuvable");
    }
}

std::string ServerCore::createGroup(const std::string& communityId, const std::string& name,
                                    const std::string& kind, const std::string& adminUserId,
                                    const std::optional<std::string>& orgId) {
    std::string groupId = newId("grp");
    // The group is written before the membership that refers to its id.
    m_groups.create({groupId, communityId, name, kind, orgId, now()});
    addMember(groupId, adminUserId, "admin");
    return groupId;
}

std::string ServerCore::createCommunity(const std::string& name, const std::string& origin,
                                        const std::string& adminUserId) {
    std::string communityId = newId("com");
    m_communities.create(communityId, name, origin, adminUserId, now());
    createGroup(communityId, "Annonces", "annonces", adminUserId);
    return communityId;
}

void ServerCore::approveOrg(const std::string& orgId) {
    const auto org = m_communities.org(orgId);
    if (!org) {
        fail(404, errors::kNotFound, "Entreprise introuvable");
    }
    m_communities.markApproved(orgId);
    // The requester ends with up to three roles: responsable of the company, admin of its new
    // house group, and plain member of the announcements group. A community without an
    // announcements group is accepted, and only that last step is skipped.
    m_communities.makeResponsable(orgId, org->requesterUserId);
    createGroup(org->communityId, org->name, "maison", org->requesterUserId, orgId);
    if (const auto announcements = announcementsGroup(org->communityId)) {
        addMember(*announcements, org->requesterUserId, "member");
    }
}

std::vector<std::pair<std::string, Json>>
ServerCore::queuedDeliveries(const std::string& messageId,
                             const std::vector<std::string>& deviceIds) {
    std::vector<std::pair<std::string, Json>> found;
    for (store::QueuedCopy& copy : m_deliveries.ofMessage(messageId, deviceIds)) {
        found.emplace_back(std::move(copy.deviceId), copy.delivery.toJson());
    }
    return found;
}

void ServerCore::membersChanged(const std::string& groupId, std::vector<std::string> alsoTell) {
    // The list is read now, so call this after the change: a user just removed is no longer in it
    // and must come through alsoTell. Duplicates between the two lists are kept.
    std::vector<std::string> users = memberIds(groupId);
    users.insert(users.end(), alsoTell.begin(), alsoTell.end());
    m_hub.notifyUsers(users, "members", groupId);
}

std::optional<bool> ServerCore::noticesListening() const {
    return m_nodeLink ? std::optional<bool>(m_nodeLink->listening()) : std::nullopt;
}

} // namespace tw::server
