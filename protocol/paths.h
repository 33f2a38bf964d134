#pragma once

// The protocol's requests: each route's method and path, "{}" standing for an
// id, as the server's router takes them and the client fills them in.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tw::protocol {

struct Route {
    const char* method;
    const char* path;
};

namespace routes {

// Accounts, sessions and devices.
inline constexpr Route kRegister{"POST", "/v1/auth/register"};
inline constexpr Route kLogin{"POST", "/v1/auth/login"};
inline constexpr Route kLogout{"POST", "/v1/auth/logout"};
inline constexpr Route kMe{"GET", "/v1/me"};
inline constexpr Route kDevices{"GET", "/v1/devices"};
inline constexpr Route kRevokeDevice{"DELETE", "/v1/devices/{}"};
inline constexpr Route kPhoneLink{"POST", "/v1/apk/link"};
inline constexpr Route kApkDownload{"GET", "/v1/apk/download/{}"};

// Home, groups and joining.
inline constexpr Route kHome{"GET", "/v1/home"};
inline constexpr Route kMembers{"GET", "/v1/groups/{}/members"};
inline constexpr Route kMemberRole{"POST", "/v1/groups/{}/members/{}/role"};
inline constexpr Route kRemoveMember{"DELETE", "/v1/groups/{}/members/{}"};
inline constexpr Route kJoinRequests{"GET", "/v1/groups/{}/requests"};
inline constexpr Route kDecideJoinRequest{"POST", "/v1/join-requests/{}/decide"};
inline constexpr Route kGroupCode{"POST", "/v1/groups/{}/code"};
inline constexpr Route kGroupSettings{"POST", "/v1/groups/{}/settings"};
inline constexpr Route kJoin{"POST", "/v1/join"};

// Communities and companies.
inline constexpr Route kPendingOrgs{"GET", "/v1/communities/{}/pending-orgs"};
inline constexpr Route kCreateGroup{"POST", "/v1/communities/{}/groups"};
inline constexpr Route kOrgInvite{"POST", "/v1/communities/{}/org-invites"};
inline constexpr Route kRedeemOrgInvite{"POST", "/v1/org-invites/redeem"};
inline constexpr Route kDecideOrg{"POST", "/v1/orgs/{}/decide"};

// Payments.
inline constexpr Route kBuyCommunity{"POST", "/v1/payments/community"};
inline constexpr Route kPayment{"GET", "/v1/payments/{}"};

// The super-administrator.
inline constexpr Route kAdminOverview{"GET", "/v1/admin/overview"};
// ?before=ID&limit=N&community=ID
inline constexpr Route kAdminAudit{"GET", "/v1/admin/audit"};
inline constexpr Route kSuspendUser{"POST", "/v1/admin/users/{}/suspend"};
inline constexpr Route kReactivateUser{"POST", "/v1/admin/users/{}/reactivate"};

// The servers of the peer connections: STUN, and the company's relay with
// credentials of limited life.
inline constexpr Route kIce{"GET", "/v1/ice"};

// What a load balancer asks a node, signed in or not: whether it answers, and
// whether it can serve.
inline constexpr Route kHealth{"GET", "/health"};
inline constexpr Route kReady{"GET", "/ready"};

// Messages and the inbox.
inline constexpr Route kPostMessage{"POST", "/v1/groups/{}/messages"};
inline constexpr Route kInbox{"GET", "/v1/inbox"};
inline constexpr Route kAcknowledge{"POST", "/v1/inbox/ack"};

// The realtime channel (a WebSocket upgrade).
inline constexpr const char* kRealtime = "/v1/ws";

} // namespace routes

// One id as a path segment, percent-escaped. Throws tw::Error for an id that no
// segment can hold ("", "." and ".." read as "here" and "up").
[[nodiscard]] std::string segment(std::string_view id);

// The route's path with each "{}" replaced, in order, by an id as a segment.
[[nodiscard]] std::string pathOf(const Route& route,
                                 std::initializer_list<std::string_view> ids = {});

} // namespace tw::protocol
