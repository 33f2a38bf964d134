/*
 * Runs the SQL behind sign-in, with no state beyond the database reference: every call is one
 * statement. The user's row carries the password hash, the status and the super-administrator
 * flag; a session row only ties a token digest to a user and a device. A suspended user or revoked
 * device is therefore shut out by the lookup in session(), even while the session's row remains.
 */
#include "server/store/accounts.h"

namespace tw::server::store {

// The insert itself settles a name taken twice: the conflict changes no row, so the count is 0 and
// not 1. Only `username` is covered; a duplicate id is still an error.
bool Accounts::create(const NewAccount& a) {
    return m_db.execute(
               "INSERT INTO users (id, username, display_name, password_hash,"
               " is_super_admin, created_at) VALUES (?, ?, ?, ?, ?, ?)"
               " ON CONFLICT (username) DO NOTHING",
               {a.id, a.username, a.displayName, a.passwordHash, a.superAdmin, a.createdAt}) == 1;
}

// Returns the status unjudged: a suspended account's hash comes back too, so the caller has to
// look at `status`.
std::optional<Credentials> Accounts::credentials(const std::string& username) {
    sql::Rows row =
        m_db.query("SELECT id, password_hash, status FROM users WHERE username = ?", {username});
    if (!row.next()) {
        return std::nullopt;
    }
    return Credentials{row.text(0), row.text(1), row.text(2)};
}

std::optional<std::string> Accounts::idOf(const std::string& username) {
    return m_db.firstText("SELECT id FROM users WHERE username = ?", {username});
}

std::optional<Profile> Accounts::profile(const std::string& userId) {
    sql::Rows row = m_db.query(
        "SELECT username, display_name, is_super_admin FROM users WHERE id = ?", {userId});
    if (!row.next()) {
        return std::nullopt;
    }
    return Profile{row.text(0), row.text(1), row.integer(2) != 0};
}

std::optional<std::string> Accounts::displayName(const std::string& userId) {
    return m_db.firstText("SELECT display_name FROM users WHERE id = ?", {userId});
}

std::optional<bool> Accounts::isSuperAdmin(const std::string& userId) {
    const auto flag = m_db.firstInteger("SELECT is_super_admin FROM users WHERE id = ?", {userId});
    return flag ? std::optional<bool>(*flag != 0) : std::nullopt;
}

void Accounts::makeSuperAdmin(const std::string& username) {
    m_db.execute("UPDATE users SET is_super_admin = 1 WHERE username = ?", {username});
}

void Accounts::setStatus(const std::string& userId, const std::string& status) {
    m_db.execute("UPDATE users SET status = ? WHERE id = ?", {status, userId});
}

// Also lifts a lock in force, by clearing `locked_until`; sessions already open are left alone.
void Accounts::resetPassword(const std::string& userId, const std::string& passwordHash) {
    m_db.execute("UPDATE users SET password_hash = ?, failed_logins = 0,"
                 " locked_until = NULL WHERE id = ?",
                 {passwordHash, userId});
}

std::vector<protocol::AdminUser> Accounts::all() {
    sql::Rows row = m_db.query("SELECT id, display_name, username, status,"
                               " is_super_admin FROM users ORDER BY created_at, id");
    std::vector<protocol::AdminUser> users;
    while (row.next()) {
        users.push_back({row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4) != 0});
    }
    return users;
}

void Accounts::openSession(const std::string& tokenHash, const std::string& userId,
                           const std::string& deviceId, const std::string& now) {
    // Without column names, the four values must keep the order of the table's columns.
    m_db.execute("INSERT INTO sessions VALUES (?, ?, ?, ?)", {tokenHash, userId, deviceId, now});
}

std::optional<SessionOwner> Accounts::session(const std::string& tokenHash) {
    // Both joins are inner, so a session whose user or device row is gone finds nothing; one of a
    // suspended user works again once the status is back to 'active'.
    sql::Rows row =
        m_db.query("SELECT s.user_id, s.device_id FROM sessions s"
                   " JOIN users u ON u.id = s.user_id JOIN devices d ON d.id = s.device_id"
                   " WHERE s.token_hash = ? AND u.status = 'active' AND d.revoked_at IS NULL",
                   {tokenHash});
    if (!row.next()) {
        return std::nullopt;
    }
    return SessionOwner{row.text(0), row.text(1)};
}

void Accounts::closeSession(const std::string& tokenHash) {
    m_db.execute("DELETE FROM sessions WHERE token_hash = ?", {tokenHash});
}

void Accounts::closeSessionsOfUser(const std::string& userId) {
    m_db.execute("DELETE FROM sessions WHERE user_id = ?", {userId});
}

void Accounts::closeSessionsOfDevice(const std::string& deviceId) {
    m_db.execute("DELETE FROM sessions WHERE device_id = ?", {deviceId});
}

} // namespace tw::server::store
