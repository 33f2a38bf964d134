#pragma once

// The invitation codes: a group's code ("TWL-…", one valid at a time) and a
// community's company codes ("ENT-…", each used once).

#include "server/sql/database.h"

#include <optional>
#include <string>

namespace tw::server::store {

// A company code taken by a company: the community it opens, and who gave it.
struct RedeemedInvite {
    std::string communityId;
    std::string createdBy;
};

class Codes {
public:
    explicit Codes(sql::Database& db)
        : m_db(db) {}

    // The group's only valid code from now on (run inside a transaction).
    void replaceGroupCode(const std::string& code, const std::string& groupId,
                          const std::string& createdBy, const std::string& expiresAt);
    // The group a valid code opens at `now`.
    [[nodiscard]] std::optional<std::string> groupOfCode(const std::string& code,
                                                         const std::string& now);
    void addOrgInvite(const std::string& code, const std::string& communityId,
                      const std::string& createdBy, const std::string& expiresAt);
    // Takes an unused, unexpired company code for `orgId`: of two redemptions at
    // once, on one node or two, only one finds it.
    [[nodiscard]] std::optional<RedeemedInvite>
    redeemOrgInvite(const std::string& code, const std::string& orgId, const std::string& now);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
