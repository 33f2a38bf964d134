#pragma once

// The records of the server protocol, as the server writes them and the client
// reads them: JSON read and written from one field table each, in the documented
// order, absent values left out, unknown fields ignored.

#include "core/error.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "crypto/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::protocol {

// A record this program only reads (the server's answers), and one it also writes.
#define TW_READ_RECORD(Type)                                                                       \
    [[nodiscard]] static Type fromJson(const Json& json);                                          \
    friend bool operator==(const Type&, const Type&) = default
#define TW_RECORD(Type)                                                                            \
    [[nodiscard]] Json toJson() const;                                                             \
    TW_READ_RECORD(Type)

struct AuthResult {
    std::string token;
    std::string userId;
    std::string deviceId;
    TW_RECORD(AuthResult);
};

struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
    TW_RECORD(ErrorBody);
};

struct Group {
    std::string id;
    std::string name;
    std::string kind;
    std::string myRole;
    std::int64_t pendingRequests = 0;
    std::string historyShare;
    TW_RECORD(Group);
};

struct OrgMembership {
    std::string role;
    std::optional<std::string> id;
    std::optional<std::string> name;
    TW_RECORD(OrgMembership);
};

struct Community {
    std::string id;
    std::string name;
    bool isAdmin = false;
    std::int64_t pendingOrgs = 0;
    std::vector<OrgMembership> myOrgs;
    std::vector<Group> groups;
    TW_RECORD(Community);
    // Community admins and a company's "responsable" may invite companies.
    [[nodiscard]] bool mayInviteCompanies() const;
};

struct MyRequest {
    std::string id;
    std::string groupName;
    std::string status;
    TW_RECORD(MyRequest);
};

struct MyOrgRequest {
    std::string id;
    std::string orgName;
    std::string communityName;
    std::string status;
    TW_RECORD(MyOrgRequest);
};

struct Home {
    std::vector<Community> communities;
    std::vector<MyRequest> myRequests;
    std::vector<MyOrgRequest> myOrgRequests;
    TW_RECORD(Home);
};

struct MemberDevice {
    std::string deviceId;
    std::string name;
    std::string signPk;
    std::string boxPk;
    TW_RECORD(MemberDevice);
};

struct Member {
    std::string userId;
    std::string displayName;
    std::string username;
    std::string role;
    std::vector<MemberDevice> devices;
    TW_RECORD(Member);
};

struct JoinRequestUser {
    std::string displayName;
    std::string username;
    std::optional<std::string> orgs;
    TW_RECORD(JoinRequestUser);
};

struct JoinRequest {
    std::string id;
    JoinRequestUser user;
    TW_RECORD(JoinRequest);
};

struct Requester {
    std::string displayName;
    std::string username;
    TW_RECORD(Requester);
};

struct PendingOrg {
    std::string id;
    std::string name;
    Requester requester;
    std::optional<std::string> invitedBy;
    TW_RECORD(PendingOrg);
};

struct Payment {
    std::string id;
    std::string status;
    std::int64_t amountXof = 0;
    std::string phone;
    std::string communityName;
    std::optional<std::string> failureReason;
    TW_RECORD(Payment);
};

struct UserDevice {
    std::string id;
    std::string name;
    std::string signPk;
    bool current = false;
    std::optional<std::string> lastSeenAt;
    TW_RECORD(UserDevice);
};

struct AdminUser {
    std::string id;
    std::string displayName; // display_name
    std::string username;
    std::string status;
    bool isSuperAdmin = false; // is_super_admin
    TW_RECORD(AdminUser);
};

struct AdminCommunity {
    std::string id;
    std::string name;
    std::string origin;
    std::int64_t orgs = 0;
    std::int64_t groups = 0;
    TW_RECORD(AdminCommunity);
};

struct AdminStats {
    std::int64_t devices = 0;
    std::int64_t queuedMessages = 0; // queued_messages
    TW_RECORD(AdminStats);
};

struct AdminOverview {
    std::vector<AdminUser> users;
    std::vector<AdminCommunity> communities;
    AdminStats stats;
    TW_RECORD(AdminOverview);
};

// One act of authority as the audit log keeps it.
struct AuditEvent {
    std::int64_t id = 0;
    std::string at;
    std::string action;
    std::optional<std::string> actorUserId;
    std::optional<std::string> actorUsername;
    std::optional<std::string> actorDeviceId;
    std::optional<std::string> targetUserId;
    std::optional<std::string> targetUsername;
    std::optional<std::string> groupId;
    std::optional<std::string> orgId;
    std::optional<std::string> communityId;
    std::string address;
    std::string detail;
    TW_RECORD(AuditEvent);
};

// A page of the audit log, newest first; `next` is the `before` of the page after.
struct AuditPage {
    std::vector<AuditEvent> events;
    std::optional<std::int64_t> next;
    TW_RECORD(AuditPage);
};

struct MeInfo {
    std::int64_t communityPriceXof = 5000;
    bool paymentsEnabled = false;
    bool isSuperAdmin = false; // user.isSuperAdmin
    std::string userId;        // user.id
    std::string username;      // user.username
    std::string displayName;   // user.displayName
    TW_RECORD(MeInfo);
    // The signed-in user as the server gave it ("user").
    [[nodiscard]] Json userJson() const;
};

// A group's or a community's new code.
struct IssuedCode {
    std::string code;
    std::optional<std::string> expiresAt;
    TW_RECORD(IssuedCode);
};

// The answer to a join request sent with a group's code.
struct JoinSent {
    std::string groupName;
    TW_RECORD(JoinSent);
};

// The company a company code asked to add, waiting for the community's admin.
struct OrgRequestSent {
    std::string id;
    std::string status;
    TW_RECORD(OrgRequestSent);
};

struct CreatedGroup {
    std::string id;
    std::string name;
    TW_RECORD(CreatedGroup);
};

struct ApkLink {
    bool available = false;
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    TW_RECORD(ApkLink);
};

// A server of the WebRTC ICE configuration, in WebRTC's own form: its URLs
// ("stun:…", "turn:…?transport=udp", "turns:…"), and for a relay the user name
// and credential it accepts until they expire.
struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
    TW_RECORD(IceServer);
};

// The servers a device's peer connections use, valid for `ttl` seconds.
struct IceConfig {
    std::vector<IceServer> iceServers;
    std::int64_t ttl = 0;
    TW_RECORD(IceConfig);
};

// The answer to a message post: its id and when the server queued it.
struct PostedMessage {
    std::string id;
    std::string createdAt;
    TW_RECORD(PostedMessage);
};

// The body of a message post: the envelope, its kind, and the one addressee if any.
struct MessagePost {
    crypto::Envelope envelope;
    std::string kind = "message";
    std::optional<std::string> toUserId;
    TW_RECORD(MessagePost);
};

#undef TW_RECORD
#undef TW_READ_RECORD

// Lists of records: a non-array is an error.
using json::listFromJson;
using json::listToJson;

} // namespace tw::protocol
