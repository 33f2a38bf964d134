#include "server/store/node_events.h"

namespace tw::server::store {

std::optional<std::string> NodeEvents::secret(const std::string& fresh) {
    m_db.execute("INSERT INTO node_secret (id, secret) VALUES (1, ?) ON CONFLICT (id) DO NOTHING",
                 {fresh});
    return m_db.firstText("SELECT secret FROM node_secret WHERE id = 1");
}

std::int64_t NodeEvents::relay(const std::string& body, const std::string& now) {
    return m_db
        .firstInteger("INSERT INTO relayed_events (body, created_at) VALUES (?, ?) RETURNING id",
                      {body, now})
        .value_or(0);
}

std::optional<std::string> NodeEvents::relayed(std::int64_t id) {
    return m_db.firstText("SELECT body FROM relayed_events WHERE id = ?", {id});
}

void NodeEvents::notify(const std::string& channel, const std::string& payload) {
    m_db.execute("SELECT pg_notify(?, ?)", {channel, payload});
}

void NodeEvents::purgeBefore(const std::string& time) {
    m_db.execute("DELETE FROM relayed_events WHERE created_at <= ?", {time});
}

} // namespace tw::server::store
