/*
 * Appends audit events and reads them back in pages keyed by event id: the lowest id of one page
 * is passed as `before` to get the next, so events recorded in between shift nothing. Usernames
 * are looked up at reading time, not stored with the event.
 */
#include "server/store/audit_log.h"

#include <limits>

namespace tw::server::store {

void AuditLog::record(const AuditRow& row) {
    m_db.execute("INSERT INTO audit_events (at, action, actor_user_id, actor_device_id,"
                 " target_user_id, group_id, org_id, community_id, address, detail)"
                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {row.at, row.action, row.actorUserId, row.actorDeviceId, row.targetUserId,
                  row.groupId, row.orgId, row.communityId, row.address, row.detail});
}

std::vector<protocol::AuditEvent> AuditLog::page(std::optional<std::int64_t> before, int limit,
                                                 const std::optional<std::string>& communityId) {
    // Left joins keep an event whose actor or target is absent or no longer in `users`; its
    // username is then null.
    static const std::string columns =
        "SELECT a.id, a.at, a.action, a.actor_user_id, actor.username, a.actor_device_id,"
        " a.target_user_id, target.username, a.group_id, a.org_id, a.community_id, a.address,"
        " a.detail FROM audit_events a"
        " LEFT JOIN users actor ON actor.id = a.actor_user_id"
        " LEFT JOIN users target ON target.id = a.target_user_id";
    // With no `before`, the largest integer stands for no bound. With `before` = 40 and `limit` =
    // 2, ids 39 and 38 come back if both exist.
    const std::int64_t below = before.value_or(std::numeric_limits<std::int64_t>::max());
    sql::Rows rows =
        communityId
            ? m_db.query(columns + " WHERE a.community_id = ? AND a.id < ?"
                                   " ORDER BY a.community_id DESC, a.id DESC LIMIT ?",
                         {*communityId, below, limit})
            : m_db.query(columns + " WHERE a.id < ? ORDER BY a.id DESC LIMIT ?", {below, limit});
    std::vector<protocol::AuditEvent> events;
    while (rows.next()) {
        // Filled by position: the order follows `columns`.
        events.push_back({rows.integer(0), rows.text(1), rows.text(2), rows.optionalText(3),
                          rows.optionalText(4), rows.optionalText(5), rows.optionalText(6),
                          rows.optionalText(7), rows.optionalText(8), rows.optionalText(9),
                          rows.optionalText(10), rows.text(11), rows.text(12)});
    }
    return events;
}

void AuditLog::purgeBefore(const std::string& time) {
    // An event at exactly `time` stays.
    m_db.execute("DELETE FROM audit_events WHERE at < ?", {time});
}

} // namespace tw::server::store
