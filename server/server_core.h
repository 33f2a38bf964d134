#pragma once

// The server's state and the checks shared by every family of requests.

#include "server/http.h"
#include "server/metrics.h"
#include "server/node_link.h"
#include "server/rate_limiter.h"
#include "server/realtime_hub.h"
#include "server/server_config.h"
#include "server/sql/database.h"
#include "server/store/accounts.h"
#include "server/store/apk_links.h"
#include "server/store/audit_log.h"
#include "server/store/codes.h"
#include "server/store/communities.h"
#include "server/store/deliveries.h"
#include "server/store/devices.h"
#include "server/store/groups.h"
#include "server/store/node_events.h"
#include "server/store/payments.h"
#include "server/store/sign_in_failures.h"

#include <QDateTime>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::server {

using store::DeviceRow;
using store::GroupRow;

class ServerCore {
public:
    ServerCore(const ServerConfig& config, std::unique_ptr<sql::Database> db);

    // For transactions that span several stores.
    [[nodiscard]] sql::Database& db() { return *m_db; }
    [[nodiscard]] store::Accounts& accounts() { return m_accounts; }
    [[nodiscard]] store::Devices& devices() { return m_devices; }
    [[nodiscard]] store::Communities& communities() { return m_communities; }
    [[nodiscard]] store::Groups& groups() { return m_groups; }
    [[nodiscard]] store::Codes& codes() { return m_codes; }
    [[nodiscard]] store::Deliveries& deliveries() { return m_deliveries; }
    [[nodiscard]] store::Payments& payments() { return m_payments; }
    [[nodiscard]] store::SignInFailures& signInFailures() { return m_signInFailures; }
    [[nodiscard]] store::ApkLinks& apkLinks() { return m_apkLinks; }
    [[nodiscard]] store::NodeEvents& nodeEvents() { return m_nodeEvents; }
    [[nodiscard]] store::AuditLog& auditLog() { return m_auditLog; }
    [[nodiscard]] RealtimeHub& hub() { return m_hub; }
    [[nodiscard]] Metrics& metrics() { return m_metrics; }
    // Whether the other nodes' notices reach this node; nothing on SQLite, which
    // has no other nodes.
    [[nodiscard]] std::optional<bool> noticesListening() const;
    [[nodiscard]] const ServerConfig& config() const { return m_config; }
    [[nodiscard]] std::string now() const;
    [[nodiscard]] std::string inDays(int days) const;
    // A password hash at this server's cost that no password is known to match,
    // checked for a sign-in under an unknown name; made on first use.
    [[nodiscard]] const std::string& decoyPasswordHash();

    // Refuses with 429 and Retry-After a post beyond the user's limits: posts per
    // second and sealed bytes per minute.
    void admitPost(const std::string& userId, std::size_t bytes);

    // An act of authority, for the audit log: by `actor` (else the signed-in
    // caller, if any), from the caller's address, now. Written in the caller's
    // transaction when it has one.
    struct Act {
        std::string action;
        std::optional<std::string> targetUserId = std::nullopt;
        std::optional<std::string> groupId = std::nullopt;
        std::optional<std::string> orgId = std::nullopt;
        std::optional<std::string> communityId = std::nullopt;
        std::string detail = {};
    };
    void audit(const Call& call, Act act, const std::optional<Caller>& actor = std::nullopt);

    // Sessions.
    [[nodiscard]] std::optional<Caller> authenticate(const std::string& token);
    [[nodiscard]] std::string openSession(const std::string& userId, const std::string& deviceId);

    // Groups and memberships.
    [[nodiscard]] GroupRow group(const std::string& groupId); // 404 when unknown
    [[nodiscard]] std::optional<std::string> roleIn(const std::string& groupId,
                                                    const std::string& userId);
    // The group and the user's role in it, read in one statement (404 when the
    // group is unknown, 403 when the user is not a member).
    struct Membership {
        GroupRow group;
        std::string role;
    };
    Membership requireMembership(const std::string& groupId, const std::string& userId);
    GroupRow requireMember(const std::string& groupId, const std::string& userId);
    GroupRow requireGroupAdmin(const std::string& groupId, const std::string& userId);
    [[nodiscard]] std::vector<std::string> memberIds(const std::string& groupId);
    void addMember(const std::string& groupId, const std::string& userId, const std::string& role);
    [[nodiscard]] std::optional<std::string> announcementsGroup(const std::string& communityId);

    // Communities.
    [[nodiscard]] bool isCommunityAdmin(const std::string& communityId, const std::string& userId);
    [[nodiscard]] bool belongsToCommunity(const std::string& communityId,
                                          const std::string& userId);
    void requireCommunity(const std::string& communityId);
    // Creates a group of the community with `adminUserId` as its admin; returns its id.
    std::string createGroup(const std::string& communityId, const std::string& name,
                            const std::string& kind, const std::string& adminUserId,
                            const std::optional<std::string>& orgId = std::nullopt);
    // Creates a community with its announcements group administered by `adminUserId`.
    std::string createCommunity(const std::string& name, const std::string& origin,
                                const std::string& adminUserId);
    // Creates an approved company with its house group, `requesterId` its admin and
    // a member of the announcements group.
    void approveOrg(const std::string& orgId);

    // The queued copies of one message, read again for a push made on another node.
    [[nodiscard]] std::vector<std::pair<std::string, Json>>
    queuedDeliveries(const std::string& messageId, const std::vector<std::string>& deviceIds);

    // Tells the members of a group that its members or devices changed.
    void membersChanged(const std::string& groupId, std::vector<std::string> alsoTell = {});

private:
    std::string m_decoyPasswordHash;
    ServerConfig m_config;
    std::unique_ptr<sql::Database> m_db;
    store::Accounts m_accounts;
    store::Devices m_devices;
    store::Communities m_communities;
    store::Groups m_groups;
    store::Codes m_codes;
    store::Deliveries m_deliveries;
    store::Payments m_payments;
    store::SignInFailures m_signInFailures;
    store::ApkLinks m_apkLinks;
    store::NodeEvents m_nodeEvents;
    store::AuditLog m_auditLog;
    Metrics m_metrics;
    RateLimiter m_posts;
    RateLimiter m_postBytes;
    RealtimeHub m_hub;
    // The other nodes on the same PostgreSQL database; none on SQLite.
    std::unique_ptr<NodeLink> m_nodeLink;
};

} // namespace tw::server
