#pragma once

// Communities and their member companies ("orgs"): who administers a community,
// which companies asked to join it, and who acts for each company.

#include "protocol/records.h"
#include "server/sql/database.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::server::store {

struct CommunityOfUser {
    std::string id;
    std::string name;
    bool isAdmin = false;
};

struct OrgRow {
    std::string communityId;
    std::string name;
    std::string status;
    std::string requesterUserId;
};

struct NewOrg {
    std::string id;
    std::string communityId;
    std::string name;
    std::string requesterUserId;
    std::optional<std::string> invitedBy; // the display name of who gave the code
    std::string createdAt;
};

class Communities {
public:
    explicit Communities(sql::Database& db)
        : m_db(db) {}

    void create(const std::string& id, const std::string& name, const std::string& origin,
                const std::string& adminUserId, const std::string& now);
    [[nodiscard]] bool exists(const std::string& communityId);
    [[nodiscard]] bool isAdmin(const std::string& communityId, const std::string& userId);
    [[nodiscard]] std::optional<std::string> adminOf(const std::string& communityId);
    // The communities the user administers or has a group in, oldest first.
    [[nodiscard]] std::vector<CommunityOfUser> of(const std::string& userId);
    // Every community with its counts, for the super-administrator.
    [[nodiscard]] std::vector<protocol::AdminCommunity> all();

    [[nodiscard]] std::optional<OrgRow> org(const std::string& orgId);
    void createOrg(const NewOrg& org);
    // From pending to approved or refused; false when it was decided already.
    [[nodiscard]] bool decideOrg(const std::string& orgId, bool approve);
    void markApproved(const std::string& orgId);
    // The user acts for the company as its "responsable".
    void makeResponsable(const std::string& orgId, const std::string& userId);
    // Joining a company's house group makes one of its people ("membre").
    void joinCompanyOfHouseGroup(const std::string& groupId, const std::string& userId);
    // The approved companies of the community the user belongs to, with their role.
    [[nodiscard]] std::vector<protocol::OrgMembership> orgsOf(const std::string& communityId,
                                                              const std::string& userId);
    // The names of those companies, in order.
    [[nodiscard]] std::vector<std::string> orgNamesOf(const std::string& communityId,
                                                      const std::string& userId);
    [[nodiscard]] bool isResponsableIn(const std::string& communityId, const std::string& userId);
    [[nodiscard]] std::int64_t pendingOrgCount(const std::string& communityId);
    [[nodiscard]] std::vector<protocol::PendingOrg> pendingOrgs(const std::string& communityId);
    // The user's company requests still pending or refused, newest first.
    [[nodiscard]] std::vector<protocol::MyOrgRequest> orgRequestsOf(const std::string& userId);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
