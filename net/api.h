#pragma once

// The server's protocol, one function per request: its method, its path with
// every id escaped, its body, and how its answer is read into a record.
// `ServerClient::call` sends one; the screens and the command-line client write no
// path or body of their own.

#include "core/json.h"
#include "net/records.h"
#include "protocol/paths.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::net::api {

// An answer whose body the caller has no use for.
struct NoReply {};

template <typename Reply>
struct Request {
    const char* method;
    std::string path;
    std::optional<Json> body;
    Reply (*read)(const Json& answer);
};

// Accounts and devices.
[[nodiscard]] Request<MeInfo> me();
[[nodiscard]] Request<std::vector<UserDevice>> devices();
[[nodiscard]] Request<NoReply> revokeDevice(std::string_view deviceId);
[[nodiscard]] Request<ApkLink> phoneLink();
// The STUN and relay servers of peer connections.
[[nodiscard]] Request<IceConfig> ice();

// Joining.
[[nodiscard]] Request<JoinSent> join(std::string_view code);
[[nodiscard]] Request<OrgRequestSent> redeemOrgInvite(std::string_view code,
                                                      std::string_view orgName);

// Groups, for their admins.
[[nodiscard]] Request<std::vector<JoinRequest>> joinRequests(std::string_view groupId);
[[nodiscard]] Request<NoReply> decideJoinRequest(std::string_view requestId, bool approve);
[[nodiscard]] Request<IssuedCode> newGroupCode(std::string_view groupId);
[[nodiscard]] Request<NoReply> setHistoryShare(std::string_view groupId, std::string_view value);
[[nodiscard]] Request<NoReply> setMemberRole(std::string_view groupId, std::string_view userId,
                                             std::string_view role);
// Removes a member; a member's own id leaves the group.
[[nodiscard]] Request<NoReply> removeMember(std::string_view groupId, std::string_view userId);

// Communities, for their admins.
[[nodiscard]] Request<std::vector<PendingOrg>> pendingOrgs(std::string_view communityId);
[[nodiscard]] Request<CreatedGroup> createGroup(std::string_view communityId,
                                                std::string_view name);
[[nodiscard]] Request<IssuedCode> newOrgInvite(std::string_view communityId);
[[nodiscard]] Request<NoReply> decideOrg(std::string_view orgId, bool approve);

// Payments.
struct CommunityPurchase {
    std::string communityName;
    std::string orgName;
    std::string network;
    std::string phone;
};
[[nodiscard]] Request<Payment> buyCommunity(const CommunityPurchase& purchase);
[[nodiscard]] Request<Payment> payment(std::string_view paymentId);

// The super-administrator's overview.
[[nodiscard]] Request<AdminOverview> adminOverview();
// The audit log, newest first: the whole of it (super administrator) or one
// community's events (its administrators too).
[[nodiscard]] Request<AuditPage> auditLog(std::optional<std::int64_t> before, int limit,
                                          const std::optional<std::string>& communityId);
[[nodiscard]] Request<NoReply> setUserSuspended(std::string_view userId, bool suspended);

// The session and the client's own traffic, sent by ServerClient itself. The
// bodies of registration and sign-in carry the device's claim and are built there.
[[nodiscard]] Request<AuthResult> registerAccount(Json body);
[[nodiscard]] Request<AuthResult> login(Json body);
[[nodiscard]] Request<NoReply> logout();
[[nodiscard]] Request<Home> home();
// The group's members as far as they can be used (see usableMembers).
[[nodiscard]] Request<std::vector<Member>> members(std::string_view groupId);
// One page of the device's queue, read delivery by delivery by the receiver.
[[nodiscard]] Request<Json> inbox();
[[nodiscard]] Request<NoReply> acknowledge(const std::vector<std::string>& deliveryIds);
[[nodiscard]] Request<NoReply> postMessage(const MessagePost& post);
// The realtime channel's path, after the server's address.
inline constexpr std::string_view kChannelPath = protocol::routes::kRealtime;

} // namespace tw::net::api
