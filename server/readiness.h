#pragma once

// Whether a node can serve, as its load balancer asks each second: its database
// answered within a second, and on PostgreSQL the other nodes' notices reach it.

#include "core/json.h"

#include <cstdint>
#include <optional>

namespace tw::server {

inline constexpr std::int64_t kReadyDatabaseLimitUs = 1'000'000;

struct Readiness {
    bool databaseAnswered = false;
    std::int64_t databaseUs = 0;        // how long the database took to answer
    std::optional<bool> noticesReach{}; // nothing on SQLite

    [[nodiscard]] bool ready() const {
        return databaseAnswered && databaseUs <= kReadyDatabaseLimitUs && noticesReach != false;
    }
    // {"status":"ready"|"not-ready","database":"ok"|"slow"|"unreachable",
    //  "notices":"ok"|"lost" (PostgreSQL only)}
    [[nodiscard]] Json toJson() const;
};

} // namespace tw::server
