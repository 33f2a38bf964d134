/*
 * Describes each server request as a plain value: method and path from one route, a body where
 * there is one, and the function that reads the answer. Nothing is sent here; the sender passes
 * the answer's JSON to that reader and gets the typed reply. The reader is a bare function
 * pointer, so it can hold no state: it is ignore, record<T>, usableMembers or a lambda without
 * captures. Path ids go through pathOf; auditLog alone adds a query string.
 */
#include "net/api.h"

#include "core/error.h"
#include "protocol/bodies.h"
#include "protocol/paths.h"

#include <QUrl>

namespace tw::net::api {

namespace bodies = protocol::bodies;
namespace routes = protocol::routes;
using protocol::pathOf;

namespace {

// Looks at nothing in the answer, so its shape cannot make the request fail.
NoReply ignore(const Json& /*answer*/) {
    return {};
}

// T comes from the caller's &record<T>, which gives the plain pointer Request::read needs; an
// exception from T::fromJson passes through unchanged.
template <typename T>
T record(const Json& answer) {
    return T::fromJson(answer);
}

} // namespace

Request<MeInfo> me() {
    return {routes::kMe.method, pathOf(routes::kMe), std::nullopt, &record<MeInfo>};
}

// The lambda has to convert to Request's function pointer, so it cannot capture.
Request<std::vector<UserDevice>> devices() {
    return {routes::kDevices.method, pathOf(routes::kDevices), std::nullopt,
            [](const Json& answer) { return listFromJson<UserDevice>(answer, "appareils"); }};
}

Request<NoReply> revokeDevice(std::string_view deviceId) {
    return {routes::kRevokeDevice.method, pathOf(routes::kRevokeDevice, {deviceId}), std::nullopt,
            &ignore};
}

Request<IceConfig> ice() {
    return {routes::kIce.method, pathOf(routes::kIce), std::nullopt, &record<IceConfig>};
}

Request<ApkLink> phoneLink() {
    return {routes::kPhoneLink.method, pathOf(routes::kPhoneLink), std::nullopt, &record<ApkLink>};
}

Request<JoinSent> join(std::string_view code) {
    return {routes::kJoin.method, pathOf(routes::kJoin), bodies::joinWithCode(std::string(code)),
            &record<JoinSent>};
}

Request<OrgRequestSent> redeemOrgInvite(std::string_view code, std::string_view orgName) {
    return {routes::kRedeemOrgInvite.method, pathOf(routes::kRedeemOrgInvite),
            bodies::redeemOrgInvite(std::string(code), std::string(orgName)),
            &record<OrgRequestSent>};
}

Request<std::vector<JoinRequest>> joinRequests(std::string_view groupId) {
    return {routes::kJoinRequests.method, pathOf(routes::kJoinRequests, {groupId}), std::nullopt,
            [](const Json& answer) { return listFromJson<JoinRequest>(answer, "demandes"); }};
}

// Approval and refusal share one route and differ in the body alone.
Request<NoReply> decideJoinRequest(std::string_view requestId, bool approve) {
    return {routes::kDecideJoinRequest.method, pathOf(routes::kDecideJoinRequest, {requestId}),
            bodies::decision(approve), &ignore};
}

Request<IssuedCode> newGroupCode(std::string_view groupId) {
    return {routes::kGroupCode.method, pathOf(routes::kGroupCode, {groupId}), std::nullopt,
            &record<IssuedCode>};
}

Request<NoReply> setHistoryShare(std::string_view groupId, std::string_view value) {
    return {routes::kGroupSettings.method, pathOf(routes::kGroupSettings, {groupId}),
            bodies::historyShare(std::string(value)), &ignore};
}

// The route takes the group first, then the user. Both are string_view, so ids in the wrong order
// would still compile.
Request<NoReply> setMemberRole(std::string_view groupId, std::string_view userId,
                               std::string_view role) {
    return {routes::kMemberRole.method, pathOf(routes::kMemberRole, {groupId, userId}),
            bodies::role(std::string(role)), &ignore};
}

Request<NoReply> removeMember(std::string_view groupId, std::string_view userId) {
    return {routes::kRemoveMember.method, pathOf(routes::kRemoveMember, {groupId, userId}),
            std::nullopt, &ignore};
}

Request<std::vector<PendingOrg>> pendingOrgs(std::string_view communityId) {
    return {routes::kPendingOrgs.method, pathOf(routes::kPendingOrgs, {communityId}), std::nullopt,
            [](const Json& answer) {
                return listFromJson<PendingOrg>(answer, "entreprises en attente");
            }};
}

Request<CreatedGroup> createGroup(std::string_view communityId, std::string_view name) {
    return {routes::kCreateGroup.method, pathOf(routes::kCreateGroup, {communityId}),
            bodies::newGroup(std::string(name)), &record<CreatedGroup>};
}

Request<IssuedCode> newOrgInvite(std::string_view communityId) {
    return {routes::kOrgInvite.method, pathOf(routes::kOrgInvite, {communityId}), std::nullopt,
            &record<IssuedCode>};
}

Request<NoReply> decideOrg(std::string_view orgId, bool approve) {
    return {routes::kDecideOrg.method, pathOf(routes::kDecideOrg, {orgId}),
            bodies::decision(approve), &ignore};
}

// The answer has the same type as payment's, so the caller can follow a purchase from its first
// answer through later queries with the same code.
Request<Payment> buyCommunity(const CommunityPurchase& purchase) {
    return {routes::kBuyCommunity.method, pathOf(routes::kBuyCommunity),
            bodies::communityPurchase(purchase.communityName, purchase.orgName, purchase.network,
                                      purchase.phone),
            &record<Payment>};
}

Request<Payment> payment(std::string_view paymentId) {
    return {routes::kPayment.method, pathOf(routes::kPayment, {paymentId}), std::nullopt,
            &record<Payment>};
}

Request<AdminOverview> adminOverview() {
    return {routes::kAdminOverview.method, pathOf(routes::kAdminOverview), std::nullopt,
            &record<AdminOverview>};
}

// limit is present in each case and brings the question mark, so the optional parts can start with
// an ampersand: limit 50, before 120 and community "a b" give
// ?limit=50&before=120&community=a%20b. An absent value leaves its part out.
Request<AuditPage> auditLog(std::optional<std::int64_t> before, int limit,
                            const std::optional<std::string>& communityId) {
    std::string path = pathOf(routes::kAdminAudit) + "?limit=" + std::to_string(limit);
    if (before) {
        path += "&before=" + std::to_string(*before);
    }
    if (communityId) {
        // pathOf has no hand in the query, so the id is escaped here; an ampersand in it would
        // otherwise begin another parameter.
        path += "&community=" +
                QUrl::toPercentEncoding(QString::fromStdString(*communityId)).toStdString();
    }
    return {routes::kAdminAudit.method, std::move(path), std::nullopt, &record<AuditPage>};
}

// Here the direction lies in the route, not in a body. Method and path come from the same
// reference, so they cannot be mixed between the two routes.
Request<NoReply> setUserSuspended(std::string_view userId, bool suspended) {
    const protocol::Route& route = suspended ? routes::kSuspendUser : routes::kReactivateUser;
    return {route.method, pathOf(route, {userId}), std::nullopt, &ignore};
}

Request<AuthResult> registerAccount(Json body) {
    return {routes::kRegister.method, pathOf(routes::kRegister), std::move(body),
            &record<AuthResult>};
}

Request<AuthResult> login(Json body) {
    return {routes::kLogin.method, pathOf(routes::kLogin), std::move(body), &record<AuthResult>};
}

Request<NoReply> logout() {
    return {routes::kLogout.method, pathOf(routes::kLogout), std::nullopt, &ignore};
}

Request<Home> home() {
    return {routes::kHome.method, pathOf(routes::kHome), std::nullopt, &record<Home>};
}

// usableMembers reads the whole answer itself, in place of record or listFromJson.
Request<std::vector<Member>> members(std::string_view groupId) {
    return {routes::kMembers.method, pathOf(routes::kMembers, {groupId}), std::nullopt,
            &usableMembers};
}

// The JSON goes back unread, so a delivery of the wrong shape does not fail the page at this step.
Request<Json> inbox() {
    return {routes::kInbox.method, pathOf(routes::kInbox), std::nullopt,
            [](const Json& answer) { return answer; }};
}

Request<NoReply> acknowledge(const std::vector<std::string>& deliveryIds) {
    return {routes::kAcknowledge.method, pathOf(routes::kAcknowledge),
            bodies::acknowledgement(deliveryIds), &ignore};
}

// Path and body come from the same post, so the group in the path is the envelope's own.
Request<NoReply> postMessage(const MessagePost& post) {
    return {routes::kPostMessage.method, pathOf(routes::kPostMessage, {post.envelope.groupId}),
            post.toJson(), &ignore};
}

} // namespace tw::net::api
