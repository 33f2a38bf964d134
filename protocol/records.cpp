/*
 * Converts the protocol's records to and from JSON. Most records have a table that pairs each JSON
 * name with a member; toJson hands it to writeFields and fromJson to readFields, so a name changed
 * in the table changes in both directions at once. ErrorBody, MeInfo and MessagePost are converted
 * by hand instead: the first tolerates malformed input, the second nests its user fields in an
 * object of their own, and the third merges its fields into those of an envelope. Community also
 * answers, from the fields it has read, whether the user may invite companies.
 */
#include "protocol/records.h"

#include "core/error.h"
#include "core/json_fields.h"
#include "protocol/bodies.h"

namespace tw::protocol {

using json::optionalBool;
using json::optionalInteger;
using json::optionalString;
using json::putOptional;
using json::readFields;
using json::requireObject;
using json::requireString;
using json::writeFields;

namespace {

using json::fields;
using json::optional;
using json::required;
using json::withDefault;

// Each record's fields, in the order they are written.
const auto kAuthResultFields =
    fields(required("token", &AuthResult::token), required("userId", &AuthResult::userId),
           required("deviceId", &AuthResult::deviceId));
// The fallbacks are the modest choice: a missing myRole reads as "member" and a missing
// historyShare as "off", so an answer that omits them does not raise the user's role or turn
// sharing on.
const auto kGroupFields =
    fields(required("id", &Group::id), required("name", &Group::name),
           withDefault("kind", &Group::kind), withDefault("myRole", &Group::myRole, "member"),
           withDefault("pendingRequests", &Group::pendingRequests),
           withDefault("historyShare", &Group::historyShare, "off"));
// Neither id nor name has to be there. The role is the part that Community::mayInviteCompanies
// relies on.
const auto kOrgMembershipFields =
    fields(optional("id", &OrgMembership::id), optional("name", &OrgMembership::name),
           withDefault("role", &OrgMembership::role));
// isAdmin and myOrgs together feed mayInviteCompanies, so a change to either entry also changes
// who is offered an invitation.
const auto kCommunityFields =
    fields(required("id", &Community::id), required("name", &Community::name),
           withDefault("isAdmin", &Community::isAdmin),
           withDefault("pendingOrgs", &Community::pendingOrgs),
           withDefault("myOrgs", &Community::myOrgs), withDefault("groups", &Community::groups));
const auto kMyRequestFields =
    fields(required("id", &MyRequest::id), required("groupName", &MyRequest::groupName),
           withDefault("status", &MyRequest::status));
const auto kMyOrgRequestFields =
    fields(required("id", &MyOrgRequest::id), required("orgName", &MyOrgRequest::orgName),
           required("communityName", &MyOrgRequest::communityName),
           withDefault("status", &MyOrgRequest::status));
// No part is required, so a home without communities or requests can be as short as {}.
const auto kHomeFields = fields(withDefault("communities", &Home::communities),
                                withDefault("myRequests", &Home::myRequests),
                                withDefault("myOrgRequests", &Home::myOrgRequests));
// Both public keys are required while the name is not: a missing key must not pass quietly for an
// empty one, whereas a missing name costs no more than a label.
const auto kMemberDeviceFields =
    fields(required("deviceId", &MemberDevice::deviceId), withDefault("name", &MemberDevice::name),
           required("signPk", &MemberDevice::signPk), required("boxPk", &MemberDevice::boxPk));
// The fallback role is the same "member" as in kGroupFields; the two should stay equal, since they
// describe the same kind of membership.
const auto kMemberFields =
    fields(required("userId", &Member::userId), required("displayName", &Member::displayName),
           withDefault("username", &Member::username), withDefault("role", &Member::role, "member"),
           withDefault("devices", &Member::devices));
const auto kJoinRequestUserFields = fields(required("displayName", &JoinRequestUser::displayName),
                                           required("username", &JoinRequestUser::username),
                                           optional("orgs", &JoinRequestUser::orgs));
// "user" is a nested object, read and written through kJoinRequestUserFields.
const auto kJoinRequestFields =
    fields(required("id", &JoinRequest::id), required("user", &JoinRequest::user));
const auto kRequesterFields = fields(required("displayName", &Requester::displayName),
                                     required("username", &Requester::username));
const auto kPendingOrgFields = fields(
    required("id", &PendingOrg::id), required("name", &PendingOrg::name),
    required("requester", &PendingOrg::requester), optional("invitedBy", &PendingOrg::invitedBy));
// id and status are the required pair: an answer can tell how a payment stands without repeating
// the amount, the phone or the community's name.
const auto kPaymentFields =
    fields(required("id", &Payment::id), required("status", &Payment::status),
           withDefault("amountXof", &Payment::amountXof), withDefault("phone", &Payment::phone),
           withDefault("communityName", &Payment::communityName),
           optional("failureReason", &Payment::failureReason));
// A device's id is called "id" here but "deviceId" in MemberDevice, and boxPk is not carried, so
// the JSON of one record cannot be read as the other.
const auto kUserDeviceFields =
    fields(required("id", &UserDevice::id), withDefault("name", &UserDevice::name),
           required("signPk", &UserDevice::signPk), withDefault("current", &UserDevice::current),
           optional("lastSeenAt", &UserDevice::lastSeenAt));
// The administrator's records use snake case ("display_name", "is_super_admin") where the others
// say "displayName" and "isSuperAdmin". These are names on the wire: as the fields have fallbacks,
// a name changed on one side alone would give a default value, not an error.
const auto kAdminUserFields =
    fields(required("id", &AdminUser::id), withDefault("display_name", &AdminUser::displayName),
           withDefault("username", &AdminUser::username), withDefault("status", &AdminUser::status),
           withDefault("is_super_admin", &AdminUser::isSuperAdmin));
const auto kAdminCommunityFields = fields(
    required("id", &AdminCommunity::id), withDefault("name", &AdminCommunity::name),
    withDefault("origin", &AdminCommunity::origin), withDefault("orgs", &AdminCommunity::orgs),
    withDefault("groups", &AdminCommunity::groups));
// "queued_messages" is in snake case too, for the member queuedMessages.
const auto kAdminStatsFields = fields(withDefault("devices", &AdminStats::devices),
                                      withDefault("queued_messages", &AdminStats::queuedMessages));
const auto kAdminOverviewFields = fields(withDefault("users", &AdminOverview::users),
                                         withDefault("communities", &AdminOverview::communities),
                                         withDefault("stats", &AdminOverview::stats));
// What an event has in any case is its id, time and action. The actor, target, group, company and
// community are each optional, because an action need not concern all of them.
const auto kAuditEventFields = fields(
    required("id", &AuditEvent::id), required("at", &AuditEvent::at),
    required("action", &AuditEvent::action), optional("actorUserId", &AuditEvent::actorUserId),
    optional("actorUsername", &AuditEvent::actorUsername),
    optional("actorDeviceId", &AuditEvent::actorDeviceId),
    optional("targetUserId", &AuditEvent::targetUserId),
    optional("targetUsername", &AuditEvent::targetUsername),
    optional("groupId", &AuditEvent::groupId), optional("orgId", &AuditEvent::orgId),
    optional("communityId", &AuditEvent::communityId), withDefault("address", &AuditEvent::address),
    withDefault("detail", &AuditEvent::detail));
// A page without "next" is still a valid page.
const auto kAuditPageFields =
    fields(withDefault("events", &AuditPage::events), optional("next", &AuditPage::next));
// A code may come without an expiry, so readers of expiresAt have to handle its absence.
const auto kIssuedCodeFields =
    fields(required("code", &IssuedCode::code), optional("expiresAt", &IssuedCode::expiresAt));
const auto kJoinSentFields = fields(withDefault("groupName", &JoinSent::groupName));
const auto kOrgRequestSentFields =
    fields(required("id", &OrgRequestSent::id), withDefault("status", &OrgRequestSent::status));
const auto kCreatedGroupFields =
    fields(required("id", &CreatedGroup::id), withDefault("name", &CreatedGroup::name));
// The names are those of WebRTC's RTCIceServer. A STUN server needs no sign-in, so username and
// credential are optional; a relay takes both.
const auto kIceServerFields =
    fields(required("urls", &IceServer::urls), optional("username", &IceServer::username),
           optional("credential", &IceServer::credential));
// iceServers is required, so an answer that lacks the list is not mistaken for one that lists no
// server.
const auto kIceConfigFields =
    fields(required("iceServers", &IceConfig::iceServers), withDefault("ttl", &IceConfig::ttl));
const auto kPostedMessageFields =
    fields(required("id", &PostedMessage::id), required("createdAt", &PostedMessage::createdAt));
// url and sha256 are optional so that an answer saying the application is not available can leave
// them out.
const auto kApkLinkFields =
    fields(withDefault("available", &ApkLink::available), optional("url", &ApkLink::url),
           optional("sha256", &ApkLink::sha256));

} // namespace

Json AuthResult::toJson() const {
    return writeFields(*this, kAuthResultFields);
}

// The text argument is a label for the record, not a key looked up in j. For example, {"token":
// "t", "userId": "u", "deviceId": "d"} fills the three members, while the same object without
// "deviceId" lacks a required field.
AuthResult AuthResult::fromJson(const Json& j) {
    return readFields<AuthResult>(j, "AuthResult", kAuthResultFields);
}

Json Group::toJson() const {
    return writeFields(*this, kGroupFields);
}

Group Group::fromJson(const Json& j) {
    return readFields<Group>(j, "Group", kGroupFields);
}

Json OrgMembership::toJson() const {
    return writeFields(*this, kOrgMembershipFields);
}

OrgMembership OrgMembership::fromJson(const Json& j) {
    // The label is the key that holds these objects in a Community, not the type's name.
    // JoinRequestUser, Requester and the parts of AdminOverview and AuditPage are labelled in the
    // same way.
    return readFields<OrgMembership>(j, "myOrgs", kOrgMembershipFields);
}

Json Community::toJson() const {
    return writeFields(*this, kCommunityFields);
}

Community Community::fromJson(const Json& j) {
    return readFields<Community>(j, "Community", kCommunityFields);
}

Json MyRequest::toJson() const {
    return writeFields(*this, kMyRequestFields);
}

MyRequest MyRequest::fromJson(const Json& j) {
    return readFields<MyRequest>(j, "MyRequest", kMyRequestFields);
}

Json MyOrgRequest::toJson() const {
    return writeFields(*this, kMyOrgRequestFields);
}

MyOrgRequest MyOrgRequest::fromJson(const Json& j) {
    return readFields<MyOrgRequest>(j, "MyOrgRequest", kMyOrgRequestFields);
}

Json Home::toJson() const {
    return writeFields(*this, kHomeFields);
}

Home Home::fromJson(const Json& j) {
    return readFields<Home>(j, "Home", kHomeFields);
}

Json MemberDevice::toJson() const {
    return writeFields(*this, kMemberDeviceFields);
}

MemberDevice MemberDevice::fromJson(const Json& j) {
    return readFields<MemberDevice>(j, "MemberDevice", kMemberDeviceFields);
}

Json Member::toJson() const {
    return writeFields(*this, kMemberFields);
}

Member Member::fromJson(const Json& j) {
    return readFields<Member>(j, "Member", kMemberFields);
}

Json JoinRequestUser::toJson() const {
    return writeFields(*this, kJoinRequestUserFields);
}

JoinRequestUser JoinRequestUser::fromJson(const Json& j) {
    return readFields<JoinRequestUser>(j, "user", kJoinRequestUserFields);
}

Json JoinRequest::toJson() const {
    return writeFields(*this, kJoinRequestFields);
}

JoinRequest JoinRequest::fromJson(const Json& j) {
    return readFields<JoinRequest>(j, "JoinRequest", kJoinRequestFields);
}

Json Requester::toJson() const {
    return writeFields(*this, kRequesterFields);
}

Requester Requester::fromJson(const Json& j) {
    return readFields<Requester>(j, "requester", kRequesterFields);
}

Json PendingOrg::toJson() const {
    return writeFields(*this, kPendingOrgFields);
}

PendingOrg PendingOrg::fromJson(const Json& j) {
    return readFields<PendingOrg>(j, "PendingOrg", kPendingOrgFields);
}

Json Payment::toJson() const {
    return writeFields(*this, kPaymentFields);
}

Payment Payment::fromJson(const Json& j) {
    return readFields<Payment>(j, "Payment", kPaymentFields);
}

Json UserDevice::toJson() const {
    return writeFields(*this, kUserDeviceFields);
}

UserDevice UserDevice::fromJson(const Json& j) {
    return readFields<UserDevice>(j, "UserDevice", kUserDeviceFields);
}

Json AdminUser::toJson() const {
    return writeFields(*this, kAdminUserFields);
}

AdminUser AdminUser::fromJson(const Json& j) {
    return readFields<AdminUser>(j, "users", kAdminUserFields);
}

Json AdminCommunity::toJson() const {
    return writeFields(*this, kAdminCommunityFields);
}

AdminCommunity AdminCommunity::fromJson(const Json& j) {
    return readFields<AdminCommunity>(j, "communities", kAdminCommunityFields);
}

Json AdminStats::toJson() const {
    return writeFields(*this, kAdminStatsFields);
}

AdminStats AdminStats::fromJson(const Json& j) {
    return readFields<AdminStats>(j, "stats", kAdminStatsFields);
}

Json AuditEvent::toJson() const {
    return writeFields(*this, kAuditEventFields);
}

AuditEvent AuditEvent::fromJson(const Json& j) {
    return readFields<AuditEvent>(j, "events", kAuditEventFields);
}

Json AuditPage::toJson() const {
    return writeFields(*this, kAuditPageFields);
}

AuditPage AuditPage::fromJson(const Json& j) {
    return readFields<AuditPage>(j, "AuditPage", kAuditPageFields);
}

Json AdminOverview::toJson() const {
    return writeFields(*this, kAdminOverviewFields);
}

AdminOverview AdminOverview::fromJson(const Json& j) {
    return readFields<AdminOverview>(j, "AdminOverview", kAdminOverviewFields);
}

Json IssuedCode::toJson() const {
    return writeFields(*this, kIssuedCodeFields);
}

IssuedCode IssuedCode::fromJson(const Json& j) {
    return readFields<IssuedCode>(j, "IssuedCode", kIssuedCodeFields);
}

Json JoinSent::toJson() const {
    return writeFields(*this, kJoinSentFields);
}

JoinSent JoinSent::fromJson(const Json& j) {
    return readFields<JoinSent>(j, "JoinSent", kJoinSentFields);
}

Json OrgRequestSent::toJson() const {
    return writeFields(*this, kOrgRequestSentFields);
}

OrgRequestSent OrgRequestSent::fromJson(const Json& j) {
    return readFields<OrgRequestSent>(j, "OrgRequestSent", kOrgRequestSentFields);
}

Json CreatedGroup::toJson() const {
    return writeFields(*this, kCreatedGroupFields);
}

CreatedGroup CreatedGroup::fromJson(const Json& j) {
    return readFields<CreatedGroup>(j, "CreatedGroup", kCreatedGroupFields);
}

Json IceServer::toJson() const {
    return writeFields(*this, kIceServerFields);
}

IceServer IceServer::fromJson(const Json& j) {
    return readFields<IceServer>(j, "IceServer", kIceServerFields);
}

Json IceConfig::toJson() const {
    return writeFields(*this, kIceConfigFields);
}

IceConfig IceConfig::fromJson(const Json& j) {
    return readFields<IceConfig>(j, "IceConfig", kIceConfigFields);
}

Json PostedMessage::toJson() const {
    return writeFields(*this, kPostedMessageFields);
}

PostedMessage PostedMessage::fromJson(const Json& j) {
    return readFields<PostedMessage>(j, "PostedMessage", kPostedMessageFields);
}

Json ApkLink::toJson() const {
    return writeFields(*this, kApkLinkFields);
}

ApkLink ApkLink::fromJson(const Json& j) {
    return readFields<ApkLink>(j, "ApkLink", kApkLinkFields);
}

Json ErrorBody::toJson() const {
    // A default-built Json is null; starting from an object keeps the body an object even when
    // neither field is set.
    Json j = Json::object();
    putOptional(j, "error", error);
    putOptional(j, "message", message);
    return j;
}

// Error bodies come from anywhere: a field of the wrong type is simply not there.
ErrorBody ErrorBody::fromJson(const Json& j) {
    ErrorBody body;
    // Anything but an object, such as an array or null, gives an empty ErrorBody, so the code that
    // handles a failed request does not fail in turn on its body.
    if (j.is_object()) {
        // The type is tested before get, which throws on a value that is not a string. The fields
        // are judged apart: {"error": 42, "message": "Non"} loses its error but keeps its message.
        if (const auto it = j.find("error"); it != j.end() && it->is_string()) {
            body.error = it->get<std::string>();
        }
        if (const auto it = j.find("message"); it != j.end() && it->is_string()) {
            body.message = it->get<std::string>();
        }
    }
    return body;
}

// True for an administrator of the community, or for a user who holds the role "responsable" in at
// least one of their companies there. The comparison is exact, and a user who is no administrator
// and has no company gets false.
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

// An empty userId means that no user is known: the three identity fields are then left out
// together, not sent as empty strings, and the result is {"isSuperAdmin": false} when the flag is
// unset. fromJson turns the missing fields back into empty strings.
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
    // value_or acts on an absent price alone: a price of 0 that was sent stays 0, and no price
    // gives 5000. Payments count as disabled unless the answer says otherwise.
    info.communityPriceXof = optionalInteger(j, "communityPriceXof").value_or(5000);
    info.paymentsEnabled = optionalBool(j, "paymentsEnabled").value_or(false);
    // "user" may be missing or null, and the user's members then keep their initial values. Any
    // other value has to be an object.
    if (const auto user = j.find("user"); user != j.end() && !user->is_null()) {
        // This local name hides json::fields, the function that builds the tables above.
        const Json& fields = requireObject(*user, "user");
        info.isSuperAdmin = optionalBool(fields, "isSuperAdmin").value_or(false);
        info.userId = optionalString(fields, "id").value_or("");
        info.username = optionalString(fields, "username").value_or("");
        info.displayName = optionalString(fields, "displayName").value_or("");
    }
    return info;
}

Json MessagePost::toJson() const {
    // The envelope's fields lie at the top level, with kind and toUserId beside them, not nested
    // under a key. The envelope has to come first, as it makes the object the others are added to;
    // an envelope field named "kind" would be overwritten.
    Json j = envelope.toJson();
    j[bodies::kKind] = kind;
    putOptional(j, bodies::kToUserId, toUserId);
    return j;
}

MessagePost MessagePost::fromJson(const Json& j) {
    // The envelope is read from the whole object, so it is handed kind and toUserId as well.
    // Braces evaluate from left to right: a faulty envelope is met before a missing kind. toUserId
    // may be absent, and stays optional in the record.
    return MessagePost{crypto::Envelope::fromJson(j), requireString(j, bodies::kKind),
                       optionalString(j, bodies::kToUserId)};
}

} // namespace tw::protocol
