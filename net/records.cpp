#include "net/records.h"

#include "crypto/encoding.h"
#include "crypto/error.h"

namespace tw::net {

using json::optionalBool;
using json::optionalInteger;
using json::optionalString;
using json::putOptional;
using json::requireObject;
using json::requireString;

namespace {

// A list field that may be absent (read as empty).
template <typename T>
std::vector<T> optionalList(const Json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    return listFromJson<T>(*it, field);
}

const Json& requireRecord(const Json& object, const char* field) {
    return requireObject(json::requireField(object, field), field);
}

} // namespace

Json Session::toJson() const {
    return Json{
        {"token", token}, {"userId", userId}, {"deviceId", deviceId}, {"username", username}};
}

Session Session::fromJson(const Json& j) {
    requireObject(j, "Session");
    return Session{requireString(j, "token"), requireString(j, "userId"),
                   requireString(j, "deviceId"), requireString(j, "username")};
}

Json LastDevice::toJson() const {
    return Json{{"username", username}, {"deviceId", deviceId}};
}

LastDevice LastDevice::fromJson(const Json& j) {
    requireObject(j, "LastDevice");
    return LastDevice{requireString(j, "username"), requireString(j, "deviceId")};
}

Json AuthResult::toJson() const {
    return Json{{"token", token}, {"userId", userId}, {"deviceId", deviceId}};
}

AuthResult AuthResult::fromJson(const Json& j) {
    requireObject(j, "AuthResult");
    return AuthResult{requireString(j, "token"), requireString(j, "userId"),
                      requireString(j, "deviceId")};
}

Json ErrorBody::toJson() const {
    Json j = Json::object();
    putOptional(j, "error", error);
    putOptional(j, "message", message);
    return j;
}

// Error bodies come from anywhere: a field of the wrong type is simply not there.
ErrorBody ErrorBody::fromJson(const Json& j) {
    ErrorBody body;
    if (j.is_object()) {
        if (const auto it = j.find("error"); it != j.end() && it->is_string()) {
            body.error = it->get<std::string>();
        }
        if (const auto it = j.find("message"); it != j.end() && it->is_string()) {
            body.message = it->get<std::string>();
        }
    }
    return body;
}

Json Group::toJson() const {
    return Json{{"id", id},
                {"name", name},
                {"kind", kind},
                {"myRole", myRole},
                {"pendingRequests", pendingRequests},
                {"historyShare", historyShare}};
}

Group Group::fromJson(const Json& j) {
    requireObject(j, "Group");
    return Group{requireString(j, "id"),
                 requireString(j, "name"),
                 optionalString(j, "kind").value_or(""),
                 optionalString(j, "myRole").value_or("member"),
                 optionalInteger(j, "pendingRequests").value_or(0),
                 optionalString(j, "historyShare").value_or("off")};
}

Json OrgMembership::toJson() const {
    Json j = Json::object();
    putOptional(j, "id", id);
    putOptional(j, "name", name);
    j["role"] = role;
    return j;
}

OrgMembership OrgMembership::fromJson(const Json& j) {
    requireObject(j, "myOrgs");
    return OrgMembership{optionalString(j, "role").value_or(""), optionalString(j, "id"),
                         optionalString(j, "name")};
}

Json Community::toJson() const {
    return Json{{"id", id},
                {"name", name},
                {"isAdmin", isAdmin},
                {"pendingOrgs", pendingOrgs},
                {"myOrgs", listToJson(myOrgs)},
                {"groups", listToJson(groups)}};
}

Community Community::fromJson(const Json& j) {
    requireObject(j, "Community");
    return Community{requireString(j, "id"),
                     requireString(j, "name"),
                     optionalBool(j, "isAdmin").value_or(false),
                     optionalInteger(j, "pendingOrgs").value_or(0),
                     optionalList<OrgMembership>(j, "myOrgs"),
                     optionalList<Group>(j, "groups")};
}

bool Community::mayInviteCompanies() const {
    if (isAdmin) {
        return true;
    }
    for (const OrgMembership& org : myOrgs) {
        if (org.role == "responsable") {
            return true;
        }
    }
    return false;
}

Json MyRequest::toJson() const {
    return Json{{"id", id}, {"groupName", groupName}, {"status", status}};
}

MyRequest MyRequest::fromJson(const Json& j) {
    requireObject(j, "MyRequest");
    return MyRequest{requireString(j, "id"), requireString(j, "groupName"),
                     optionalString(j, "status").value_or("")};
}

Json MyOrgRequest::toJson() const {
    return Json{
        {"id", id}, {"orgName", orgName}, {"communityName", communityName}, {"status", status}};
}

MyOrgRequest MyOrgRequest::fromJson(const Json& j) {
    requireObject(j, "MyOrgRequest");
    return MyOrgRequest{requireString(j, "id"), requireString(j, "orgName"),
                        requireString(j, "communityName"),
                        optionalString(j, "status").value_or("")};
}

Json Home::toJson() const {
    return Json{{"communities", listToJson(communities)},
                {"myRequests", listToJson(myRequests)},
                {"myOrgRequests", listToJson(myOrgRequests)}};
}

Home Home::fromJson(const Json& j) {
    requireObject(j, "Home");
    return Home{optionalList<Community>(j, "communities"), optionalList<MyRequest>(j, "myRequests"),
                optionalList<MyOrgRequest>(j, "myOrgRequests")};
}

Json MemberDevice::toJson() const {
    return Json{{"deviceId", deviceId}, {"name", name}, {"signPk", signPk}, {"boxPk", boxPk}};
}

MemberDevice MemberDevice::fromJson(const Json& j) {
    requireObject(j, "MemberDevice");
    return MemberDevice{requireString(j, "deviceId"), optionalString(j, "name").value_or(""),
                        requireString(j, "signPk"), requireString(j, "boxPk")};
}

Json Member::toJson() const {
    return Json{{"userId", userId},
                {"displayName", displayName},
                {"username", username},
                {"role", role},
                {"devices", listToJson(devices)}};
}

Member Member::fromJson(const Json& j) {
    requireObject(j, "Member");
    return Member{requireString(j, "userId"), requireString(j, "displayName"),
                  optionalString(j, "username").value_or(""),
                  optionalString(j, "role").value_or("member"),
                  optionalList<MemberDevice>(j, "devices")};
}

std::vector<Member> usableMembers(const Json& json) {
    if (!json.is_array()) {
        throw Error("Donnée invalide : membres attendu comme liste");
    }
    const auto isKey = [](const std::string& base64) {
        return crypto::fromBase64(base64).size() == 32;
    };
    std::vector<Member> members;
    for (const Json& item : json) {
        if (!item.is_object()) {
            continue;
        }
        try {
            Json shell = item;
            shell.erase("devices");
            Member member = Member::fromJson(shell);
            if (const auto devices = item.find("devices");
                devices != item.end() && devices->is_array()) {
                for (const Json& device : *devices) {
                    try {
                        MemberDevice parsed = MemberDevice::fromJson(device);
                        if (isKey(parsed.signPk) && isKey(parsed.boxPk)) {
                            member.devices.push_back(std::move(parsed));
                        }
                    } catch (const Error&) {
                        // A malformed device is not a recipient and vouches for nothing.
                    }
                }
            }
            members.push_back(std::move(member));
        } catch (const Error&) {
            // A malformed member is left out.
        }
    }
    return members;
}

Json JoinRequestUser::toJson() const {
    Json j{{"displayName", displayName}, {"username", username}};
    putOptional(j, "orgs", orgs);
    return j;
}

JoinRequestUser JoinRequestUser::fromJson(const Json& j) {
    requireObject(j, "user");
    return JoinRequestUser{requireString(j, "displayName"), requireString(j, "username"),
                           optionalString(j, "orgs")};
}

Json JoinRequest::toJson() const {
    return Json{{"id", id}, {"user", user.toJson()}};
}

JoinRequest JoinRequest::fromJson(const Json& j) {
    requireObject(j, "JoinRequest");
    return JoinRequest{requireString(j, "id"), JoinRequestUser::fromJson(requireRecord(j, "user"))};
}

Json Requester::toJson() const {
    return Json{{"displayName", displayName}, {"username", username}};
}

Requester Requester::fromJson(const Json& j) {
    requireObject(j, "requester");
    return Requester{requireString(j, "displayName"), requireString(j, "username")};
}

Json PendingOrg::toJson() const {
    Json j{{"id", id}, {"name", name}, {"requester", requester.toJson()}};
    putOptional(j, "invitedBy", invitedBy);
    return j;
}

PendingOrg PendingOrg::fromJson(const Json& j) {
    requireObject(j, "PendingOrg");
    return PendingOrg{requireString(j, "id"), requireString(j, "name"),
                      Requester::fromJson(requireRecord(j, "requester")),
                      optionalString(j, "invitedBy")};
}

Json Payment::toJson() const {
    Json j{{"id", id},
           {"status", status},
           {"amountXof", amountXof},
           {"phone", phone},
           {"communityName", communityName}};
    putOptional(j, "failureReason", failureReason);
    return j;
}

Payment Payment::fromJson(const Json& j) {
    requireObject(j, "Payment");
    return Payment{requireString(j, "id"),
                   requireString(j, "status"),
                   optionalInteger(j, "amountXof").value_or(0),
                   optionalString(j, "phone").value_or(""),
                   optionalString(j, "communityName").value_or(""),
                   optionalString(j, "failureReason")};
}

Json UserDevice::toJson() const {
    Json j{{"id", id}, {"name", name}, {"signPk", signPk}, {"current", current}};
    putOptional(j, "lastSeenAt", lastSeenAt);
    return j;
}

UserDevice UserDevice::fromJson(const Json& j) {
    requireObject(j, "UserDevice");
    return UserDevice{requireString(j, "id"), optionalString(j, "name").value_or(""),
                      requireString(j, "signPk"), optionalBool(j, "current").value_or(false),
                      optionalString(j, "lastSeenAt")};
}

Json AdminUser::toJson() const {
    return Json{{"id", id},
                {"display_name", displayName},
                {"username", username},
                {"status", status},
                {"is_super_admin", isSuperAdmin}};
}

AdminUser AdminUser::fromJson(const Json& j) {
    requireObject(j, "users");
    return AdminUser{requireString(j, "id"), optionalString(j, "display_name").value_or(""),
                     optionalString(j, "username").value_or(""),
                     optionalString(j, "status").value_or(""),
                     optionalBool(j, "is_super_admin").value_or(false)};
}

Json AdminCommunity::toJson() const {
    return Json{{"id", id}, {"name", name}, {"origin", origin}, {"orgs", orgs}, {"groups", groups}};
}

AdminCommunity AdminCommunity::fromJson(const Json& j) {
    requireObject(j, "communities");
    return AdminCommunity{requireString(j, "id"), optionalString(j, "name").value_or(""),
                          optionalString(j, "origin").value_or(""),
                          optionalInteger(j, "orgs").value_or(0),
                          optionalInteger(j, "groups").value_or(0)};
}

Json AdminStats::toJson() const {
    return Json{{"devices", devices}, {"queued_messages", queuedMessages}};
}

AdminStats AdminStats::fromJson(const Json& j) {
    requireObject(j, "stats");
    return AdminStats{optionalInteger(j, "devices").value_or(0),
                      optionalInteger(j, "queued_messages").value_or(0)};
}

Json AdminOverview::toJson() const {
    return Json{{"users", listToJson(users)},
                {"communities", listToJson(communities)},
                {"stats", stats.toJson()}};
}

AdminOverview AdminOverview::fromJson(const Json& j) {
    requireObject(j, "AdminOverview");
    const auto stats = j.find("stats");
    return AdminOverview{
        optionalList<AdminUser>(j, "users"), optionalList<AdminCommunity>(j, "communities"),
        stats != j.end() && !stats->is_null() ? AdminStats::fromJson(*stats) : AdminStats{}};
}

Json MeInfo::userJson() const {
    Json user = Json::object();
    if (!userId.empty()) {
        user["id"] = userId;
        user["username"] = username;
        user["displayName"] = displayName;
    }
    user["isSuperAdmin"] = isSuperAdmin;
    return user;
}

Json MeInfo::toJson() const {
    return Json{{"communityPriceXof", communityPriceXof},
                {"paymentsEnabled", paymentsEnabled},
                {"user", userJson()}};
}

MeInfo MeInfo::fromJson(const Json& j) {
    requireObject(j, "MeInfo");
    MeInfo info;
    info.communityPriceXof = optionalInteger(j, "communityPriceXof").value_or(5000);
    info.paymentsEnabled = optionalBool(j, "paymentsEnabled").value_or(false);
    if (const auto user = j.find("user"); user != j.end() && !user->is_null()) {
        const Json& fields = requireObject(*user, "user");
        info.isSuperAdmin = optionalBool(fields, "isSuperAdmin").value_or(false);
        info.userId = optionalString(fields, "id").value_or("");
        info.username = optionalString(fields, "username").value_or("");
        info.displayName = optionalString(fields, "displayName").value_or("");
    }
    return info;
}

Json IssuedCode::toJson() const {
    Json j{{"code", code}};
    putOptional(j, "expiresAt", expiresAt);
    return j;
}

IssuedCode IssuedCode::fromJson(const Json& j) {
    requireObject(j, "IssuedCode");
    return IssuedCode{requireString(j, "code"), optionalString(j, "expiresAt")};
}

Json JoinSent::toJson() const {
    return Json{{"groupName", groupName}};
}

JoinSent JoinSent::fromJson(const Json& j) {
    requireObject(j, "JoinSent");
    return JoinSent{optionalString(j, "groupName").value_or("")};
}

Json OrgRequestSent::toJson() const {
    return Json{{"id", id}, {"status", status}};
}

OrgRequestSent OrgRequestSent::fromJson(const Json& j) {
    requireObject(j, "OrgRequestSent");
    return OrgRequestSent{requireString(j, "id"), optionalString(j, "status").value_or("")};
}

Json CreatedGroup::toJson() const {
    return Json{{"id", id}, {"name", name}};
}

CreatedGroup CreatedGroup::fromJson(const Json& j) {
    requireObject(j, "CreatedGroup");
    return CreatedGroup{requireString(j, "id"), optionalString(j, "name").value_or("")};
}

Json ApkLink::toJson() const {
    Json j{{"available", available}};
    putOptional(j, "url", url);
    putOptional(j, "sha256", sha256);
    return j;
}

ApkLink ApkLink::fromJson(const Json& j) {
    requireObject(j, "ApkLink");
    return ApkLink{optionalBool(j, "available").value_or(false), optionalString(j, "url"),
                   optionalString(j, "sha256")};
}

Json MessagePost::toJson() const {
    Json j = envelope.toJson();
    j["kind"] = kind;
    putOptional(j, "toUserId", toUserId);
    return j;
}

MessagePost MessagePost::fromJson(const Json& j) {
    return MessagePost{crypto::Envelope::fromJson(j), requireString(j, "kind"),
                       optionalString(j, "toUserId")};
}

} // namespace tw::net
