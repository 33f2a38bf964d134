#pragma once

// Groups, who is a member of which with what role, and the requests to join.

#include "protocol/records.h"
#include "server/sql/database.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::server::store {

struct GroupRow {
    std::string id;
    std::string communityId;
    std::string name;
    std::string kind;
    std::string historyShare;
};

// A group with the role a user holds in it, if any.
struct GroupWithRole {
    GroupRow group;
    std::optional<std::string> role;
};

struct NewGroup {
    std::string id;
    std::string communityId;
    std::string name;
    std::string kind;
    std::optional<std::string> orgId; // a company's house group
    std::string createdAt;
};

// A member as the member list shows them.
struct MemberRow {
    std::string userId;
    std::string displayName;
    std::string username;
    std::string role;
};

// A group of a community as one of its members sees it in the home view.
struct GroupOfUser {
    std::string id;
    std::string name;
    std::string kind;
    std::string role;
    std::string historyShare;
};

struct JoinRequestRow {
    std::string groupId;
    std::string userId;
    std::string status;
};

// A pending request with who sent it.
struct PendingRequest {
    std::string id;
    std::string userId;
    std::string displayName;
    std::string username;
};

class Groups {
public:
    explicit Groups(sql::Database& db)
        : m_db(db) {}

    [[nodiscard]] std::optional<GroupRow> find(const std::string& groupId);
    // One round trip on the path of every post rather than two.
    [[nodiscard]] std::optional<GroupWithRole> withRoleOf(const std::string& groupId,
                                                          const std::string& userId);
    void create(const NewGroup& group);
    [[nodiscard]] std::optional<std::string> announcementsOf(const std::string& communityId);
    // The groups of the community the user is a member of, in the home view's order.
    [[nodiscard]] std::vector<GroupOfUser> ofUserIn(const std::string& communityId,
                                                    const std::string& userId);
    // The group of the demo's founding community administered by `adminUserId`.
    [[nodiscard]] std::optional<std::string> foundingGroupOf(const std::string& adminUserId);
    void setHistoryShare(const std::string& groupId, const std::string& value);

    [[nodiscard]] std::optional<std::string> roleOf(const std::string& groupId,
                                                    const std::string& userId);
    [[nodiscard]] std::vector<std::string> memberIds(const std::string& groupId);
    [[nodiscard]] std::vector<std::string> adminIds(const std::string& groupId);
    [[nodiscard]] std::int64_t adminCount(const std::string& groupId);
    // Admins first, then by name.
    [[nodiscard]] std::vector<MemberRow> members(const std::string& groupId);
    // Nothing changes for a member already there.
    void addMember(const std::string& groupId, const std::string& userId, const std::string& role,
                   const std::string& now);
    void removeMember(const std::string& groupId, const std::string& userId);
    void setRole(const std::string& groupId, const std::string& userId, const std::string& role);
    // The groups the user is a member of.
    [[nodiscard]] std::vector<std::string> groupIdsOf(const std::string& userId);
    // Everyone who shares a group with the user, the user first.
    [[nodiscard]] std::vector<std::string> contactsOf(const std::string& userId);
    // Whether the user is a member of any group of the community.
    [[nodiscard]] bool isMemberIn(const std::string& communityId, const std::string& userId);

    [[nodiscard]] std::optional<JoinRequestRow> joinRequest(const std::string& requestId);
    [[nodiscard]] bool hasPendingRequest(const std::string& groupId, const std::string& userId);
    void createJoinRequest(const std::string& requestId, const std::string& groupId,
                           const std::string& userId, const std::string& now);
    // From pending to approved or refused; false when it was decided already.
    [[nodiscard]] bool decideJoinRequest(const std::string& requestId, bool approve);
    [[nodiscard]] std::int64_t pendingRequestCount(const std::string& groupId);
    [[nodiscard]] std::vector<PendingRequest> pendingRequests(const std::string& groupId);
    // The user's own requests, newest first.
    [[nodiscard]] std::vector<protocol::MyRequest> requestsOf(const std::string& userId);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
