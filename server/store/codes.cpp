/*
 * Hands out and checks two kinds of code. A group code is only read, so it serves any number of
 * times until revoked or expired; a company code is spent by the update that finds it.
 */
#include "server/store/codes.h"

namespace tw::server::store {

void Codes::replaceGroupCode(const std::string& code, const std::string& groupId,
                             const std::string& createdBy, const std::string& expiresAt) {
    // Revoking comes first: done after the insert, it would revoke the new code too.
    m_db.execute("UPDATE group_codes SET revoked = 1 WHERE group_id = ?", {groupId});
    m_db.execute("INSERT INTO group_codes (code, group_id, created_by, expires_at)"
                 " VALUES (?, ?, ?, ?)",
                 {code, groupId, createdBy, expiresAt});
}

std::optional<std::string> Codes::groupOfCode(const std::string& code, const std::string& now) {
    // A code expiring exactly at `now` no longer opens the group.
    return m_db.firstText(
        "SELECT group_id FROM group_codes WHERE code = ? AND revoked = 0 AND expires_at > ?",
        {code, now});
}

void Codes::addOrgInvite(const std::string& code, const std::string& communityId,
                         const std::string& createdBy, const std::string& expiresAt) {
    m_db.execute("INSERT INTO org_invites (code, community_id, created_by, expires_at)"
                 " VALUES (?, ?, ?, ?)",
                 {code, communityId, createdBy, expiresAt});
}

std::optional<RedeemedInvite>
Codes::redeemOrgInvite(const std::string& code, const std::string& orgId, const std::string& now) {
    // Read whole before the caller commits: SQLite commits no transaction with a
    // statement still open.
    sql::Rows invite = m_db.query("UPDATE org_invites SET used_by_org = ? WHERE code = ?"
                                  " AND used_by_org IS NULL AND expires_at > ?"
                                  " RETURNING community_id, created_by",
                                  {orgId, code, now});
    // No row covers an unknown, an already used and an expired code alike; the caller cannot tell
    // which.
    if (!invite.next()) {
        return std::nullopt;
    }
    return RedeemedInvite{invite.text(0), invite.text(1)};
}

} // namespace tw::server::store
