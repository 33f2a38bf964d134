#include "net/api.h"

#include "core/error.h"

#include <QByteArray>

namespace tw::net::api {

namespace {

NoReply ignore(const Json& /*answer*/) {
    return {};
}

template <typename T>
T record(const Json& answer) {
    return T::fromJson(answer);
}

std::string path(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        joined += part;
    }
    return joined;
}

} // namespace

std::string segment(std::string_view id) {
    // Escaping leaves these as they are, and a path reads them as "here" and "up".
    if (id.empty() || id == "." || id == "..") {
        throw Error("Identifiant invalide : « " + std::string(id) + " »");
    }
    return QByteArray(id.data(), static_cast<qsizetype>(id.size()))
        .toPercentEncoding()
        .toStdString();
}

Request<MeInfo> me() {
    return {"GET", "/v1/me", std::nullopt, &record<MeInfo>};
}

Request<std::vector<UserDevice>> devices() {
    return {"GET", "/v1/devices", std::nullopt,
            [](const Json& answer) { return listFromJson<UserDevice>(answer, "appareils"); }};
}

Request<NoReply> revokeDevice(std::string_view deviceId) {
    return {"DELETE", path({"/v1/devices/", segment(deviceId)}), std::nullopt, &ignore};
}

Request<ApkLink> phoneLink() {
    return {"POST", "/v1/apk/link", std::nullopt, &record<ApkLink>};
}

Request<JoinSent> join(std::string_view code) {
    return {"POST", "/v1/join", Json{{"code", code}}, &record<JoinSent>};
}

Request<OrgRequestSent> redeemOrgInvite(std::string_view code, std::string_view orgName) {
    return {"POST", "/v1/org-invites/redeem", Json{{"code", code}, {"orgName", orgName}},
            &record<OrgRequestSent>};
}

Request<std::vector<JoinRequest>> joinRequests(std::string_view groupId) {
    return {"GET", path({"/v1/groups/", segment(groupId), "/requests"}), std::nullopt,
            [](const Json& answer) { return listFromJson<JoinRequest>(answer, "demandes"); }};
}

Request<NoReply> decideJoinRequest(std::string_view requestId, bool approve) {
    return {"POST", path({"/v1/join-requests/", segment(requestId), "/decide"}),
            Json{{"approve", approve}}, &ignore};
}

Request<IssuedCode> newGroupCode(std::string_view groupId) {
    return {"POST", path({"/v1/groups/", segment(groupId), "/code"}), std::nullopt,
            &record<IssuedCode>};
}

Request<NoReply> setHistoryShare(std::string_view groupId, std::string_view value) {
    return {"POST", path({"/v1/groups/", segment(groupId), "/settings"}),
            Json{{"historyShare", value}}, &ignore};
}

Request<NoReply> setMemberRole(std::string_view groupId, std::string_view userId,
                               std::string_view role) {
    return {"POST", path({"/v1/groups/", segment(groupId), "/members/", segment(userId), "/role"}),
            Json{{"role", role}}, &ignore};
}

Request<NoReply> removeMember(std::string_view groupId, std::string_view userId) {
    return {"DELETE", path({"/v1/groups/", segment(groupId), "/members/", segment(userId)}),
            std::nullopt, &ignore};
}

Request<std::vector<PendingOrg>> pendingOrgs(std::string_view communityId) {
    return {"GET", path({"/v1/communities/", segment(communityId), "/pending-orgs"}), std::nullopt,
            [](const Json& answer) {
                return listFromJson<PendingOrg>(answer, "entreprises en attente");
            }};
}

Request<CreatedGroup> createGroup(std::string_view communityId, std::string_view name) {
    return {"POST", path({"/v1/communities/", segment(communityId), "/groups"}),
            Json{{"name", name}}, &record<CreatedGroup>};
}

Request<IssuedCode> newOrgInvite(std::string_view communityId) {
    return {"POST", path({"/v1/communities/", segment(communityId), "/org-invites"}), std::nullopt,
            &record<IssuedCode>};
}

Request<NoReply> decideOrg(std::string_view orgId, bool approve) {
    return {"POST", path({"/v1/orgs/", segment(orgId), "/decide"}), Json{{"approve", approve}},
            &ignore};
}

Request<Payment> buyCommunity(const CommunityPurchase& purchase) {
    return {"POST", "/v1/payments/community",
            Json{{"communityName", purchase.communityName},
                 {"orgName", purchase.orgName},
                 {"network", purchase.network},
                 {"phone", purchase.phone}},
            &record<Payment>};
}

Request<Payment> payment(std::string_view paymentId) {
    return {"GET", path({"/v1/payments/", segment(paymentId)}), std::nullopt, &record<Payment>};
}

Request<AdminOverview> adminOverview() {
    return {"GET", "/v1/admin/overview", std::nullopt, &record<AdminOverview>};
}

Request<NoReply> setUserSuspended(std::string_view userId, bool suspended) {
    return {"POST",
            path({"/v1/admin/users/", segment(userId), suspended ? "/suspend" : "/reactivate"}),
            std::nullopt, &ignore};
}

Request<AuthResult> registerAccount(Json body) {
    return {"POST", "/v1/auth/register", std::move(body), &record<AuthResult>};
}

Request<AuthResult> login(Json body) {
    return {"POST", "/v1/auth/login", std::move(body), &record<AuthResult>};
}

Request<NoReply> logout() {
    return {"POST", "/v1/auth/logout", std::nullopt, &ignore};
}

Request<Home> home() {
    return {"GET", "/v1/home", std::nullopt, &record<Home>};
}

Request<std::vector<Member>> members(std::string_view groupId) {
    return {"GET", path({"/v1/groups/", segment(groupId), "/members"}), std::nullopt,
            &usableMembers};
}

Request<Json> inbox() {
    return {"GET", "/v1/inbox", std::nullopt, [](const Json& answer) { return answer; }};
}

Request<NoReply> acknowledge(const std::vector<std::string>& deliveryIds) {
    return {"POST", "/v1/inbox/ack", Json{{"ids", deliveryIds}}, &ignore};
}

Request<NoReply> postMessage(const MessagePost& post) {
    return {"POST", path({"/v1/groups/", segment(post.envelope.groupId), "/messages"}),
            post.toJson(), &ignore};
}

} // namespace tw::net::api
