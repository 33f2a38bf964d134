#pragma once

// The record of every act of authority: who did what to whom, from where, and
// when. Never a token, a password, a key or anything of a message.

#include "protocol/records.h"
#include "server/sql/database.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::server::store {

struct AuditRow {
    std::string at;
    std::string action;
    std::optional<std::string> actorUserId;
    std::optional<std::string> actorDeviceId;
    std::optional<std::string> targetUserId;
    std::optional<std::string> groupId;
    std::optional<std::string> orgId;
    std::optional<std::string> communityId;
    std::string address;
    std::string detail;
};

class AuditLog {
public:
    explicit AuditLog(sql::Database& db)
        : m_db(db) {}

    void record(const AuditRow& row);
    // At most `limit` events older than the event `before` (all when nothing),
    // newest first; of one community only when it is named.
    [[nodiscard]] std::vector<protocol::AuditEvent>
    page(std::optional<std::int64_t> before, int limit,
         const std::optional<std::string>& communityId);
    void purgeBefore(const std::string& time);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
