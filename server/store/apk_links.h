#pragma once

// The one-time links to the Android package, kept by the digest of their token.

#include "server/sql/database.h"

#include <string>

namespace tw::server::store {

class ApkLinks {
public:
    explicit ApkLinks(sql::Database& db)
        : m_db(db) {}

    void add(const std::string& tokenHash, const std::string& expiresAt);
    // Uses the link once; false when unknown, used or expired at `now`.
    [[nodiscard]] bool use(const std::string& tokenHash, const std::string& now);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
