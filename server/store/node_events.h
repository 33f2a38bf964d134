#pragma once

// What the nodes on one PostgreSQL database share besides its rows: the secret
// their notices are sealed with, and the events too big for a notice.

#include "server/sql/database.h"

#include <optional>
#include <string>

namespace tw::server::store {

class NodeEvents {
public:
    explicit NodeEvents(sql::Database& db)
        : m_db(db) {}

    // The nodes' secret: `fresh` when no node made one before, else the first one.
    [[nodiscard]] std::optional<std::string> secret(const std::string& fresh);
    // Keeps an event's body for the other nodes; gives its id.
    [[nodiscard]] std::int64_t relay(const std::string& body, const std::string& now);
    [[nodiscard]] std::optional<std::string> relayed(std::int64_t id);
    void purgeBefore(const std::string& time);
    // Tells every node listening on `channel` (PostgreSQL's NOTIFY).
    void notify(const std::string& channel, const std::string& payload);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
