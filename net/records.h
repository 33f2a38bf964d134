#pragma once

// What the client keeps of the protocol's records: its session and last device
// (in the vault), and a member list read so that a bad entry costs only itself.
// The protocol's own records are named here too, as the client's code knows them.

#include "core/json.h"
#include "protocol/records.h"

#include <string>
#include <vector>

namespace tw::net {

using protocol::AdminCommunity;
using protocol::AdminOverview;
using protocol::AdminStats;
using protocol::AdminUser;
using protocol::ApkLink;
using protocol::AuditEvent;
using protocol::AuditPage;
using protocol::AuthResult;
using protocol::Community;
using protocol::CreatedGroup;
using protocol::ErrorBody;
using protocol::Group;
using protocol::Home;
using protocol::IceConfig;
using protocol::IssuedCode;
using protocol::JoinRequest;
using protocol::JoinRequestUser;
using protocol::JoinSent;
using protocol::listFromJson;
using protocol::listToJson;
using protocol::MeInfo;
using protocol::Member;
using protocol::MemberDevice;
using protocol::MessagePost;
using protocol::MyOrgRequest;
using protocol::MyRequest;
using protocol::OrgMembership;
using protocol::OrgRequestSent;
using protocol::Payment;
using protocol::PendingOrg;
using protocol::Requester;
using protocol::UserDevice;

// The signed-in session, as the vault keeps it.
struct Session {
    std::string token;
    std::string userId;
    std::string deviceId;
    std::string username;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Session fromJson(const Json& json);
    friend bool operator==(const Session&, const Session&) = default;
};

// Who last signed in on this installation, with which device.
struct LastDevice {
    std::string username;
    std::string deviceId;
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static LastDevice fromJson(const Json& json);
    friend bool operator==(const LastDevice&, const LastDevice&) = default;
};

// A member list as the server gave it, keeping what can be used: a member that
// is not a record of the right shape, and a device without two 32-byte keys,
// are left out instead of making the whole list unusable.
[[nodiscard]] std::vector<Member> usableMembers(const Json& json);

} // namespace tw::net
