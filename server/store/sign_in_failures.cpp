/*
 * Keeps sign-in failures and locks in three tables: by address, by name and address together, and
 * by name alone. The counting calls create or raise a row and return the new count; no limit is
 * set here, so callers judge that count and hand back the time a lock ends. `locked` then consults
 * the three tables. Times are compared as text, so callers must pass them in one format whose text
 * order is also time order.
 */
#include "server/store/sign_in_failures.h"

namespace tw::server::store {

namespace {

// The end is exclusive: a lock until 10:15:00 holds at 10:14:59 and is over at 10:15:00. With no
// text found, nothing is locked.
bool lockedAt(sql::Database& db, std::string_view select, sql::Args args, const std::string& now) {
    const auto until = db.firstText(select, args);
    return until && *until > now;
}

} // namespace

bool SignInFailures::locked(const std::string& username, const std::string& address,
                            const std::string& now) {
    return lockedAt(m_db, "SELECT locked_until FROM address_failures WHERE address = ?", {address},
                    now) ||
           lockedAt(m_db,
                    "SELECT locked_until FROM login_failures WHERE username = ? AND address = ?",
                    {username, address}, now) ||
           lockedAt(m_db, "SELECT locked_until FROM account_locks WHERE username = ?", {username},
                    now);
}

std::int64_t SignInFailures::countAddressFailure(const std::string& address, const std::string& now,
                                                 const std::string& windowOpen) {
    // Both CASE expressions read the row as it was before the update, so count and window start
    // change together. With a window started at 10:00 and 3 failures, a `windowOpen` of 09:50
    // gives 4 and keeps 10:00; one of 10:05 gives 1 and starts the window at `now`.
    return m_db
        .firstInteger(
            "INSERT INTO address_failures (address, failures, window_start) VALUES (?, 1, ?)"
            " ON CONFLICT (address) DO UPDATE SET"
            " failures = CASE WHEN address_failures.window_start > ?"
            " THEN address_failures.failures + 1 ELSE 1 END,"
            " window_start = CASE WHEN address_failures.window_start > ?"
            " THEN address_failures.window_start ELSE excluded.window_start END"
            " RETURNING failures",
            {address, now, windowOpen, windowOpen})
        .value_or(1);
}

void SignInFailures::lockAddress(const std::string& address, const std::string& until) {
    // This only updates, so the address must have been counted first; otherwise no row matches and
    // no lock is stored.
    m_db.execute("UPDATE address_failures SET locked_until = ? WHERE address = ?",
                 {until, address});
}

std::int64_t SignInFailures::countNameFailure(const std::string& username,
                                              const std::string& address, const std::string& now) {
    // Unlike the address count, this one has no window: it rises until the row is deleted by one
    // of the forget calls.
    return m_db
        .firstInteger("INSERT INTO login_failures (username, address, failures, last_at)"
                      " VALUES (?, ?, 1, ?) ON CONFLICT (username, address) DO UPDATE SET"
                      " failures = login_failures.failures + 1, last_at = excluded.last_at"
                      " RETURNING failures",
                      {username, address, now})
        .value_or(1);
}

void SignInFailures::lockNameFrom(const std::string& username, const std::string& address,
                                  const std::string& until) {
    m_db.execute("UPDATE login_failures SET locked_until = ? WHERE username = ? AND address = ?",
                 {until, username, address});
}

std::int64_t SignInFailures::lockedAddresses(const std::string& username, const std::string& now) {
    return m_db
        .firstInteger("SELECT COUNT(*) FROM login_failures WHERE username = ? AND"
                      " locked_until > ?",
                      {username, now})
        .value_or(0);
}

void SignInFailures::lockName(const std::string& username, const std::string& until) {
    // An insert is needed because counting failures never creates a row in this table. A later
    // call replaces the stored end, even with an earlier one.
    m_db.execute("INSERT INTO account_locks (username, locked_until) VALUES (?, ?)"
                 " ON CONFLICT (username) DO UPDATE SET locked_until = excluded.locked_until",
                 {username, until});
}

void SignInFailures::forgetNameFrom(const std::string& username, const std::string& address) {
    m_db.execute("DELETE FROM login_failures WHERE username = ? AND address = ?",
                 {username, address});
}

void SignInFailures::forgetName(const std::string& username) {
    // Both tables must be cleared, or the name's own lock would outlast its failures. The counts
    // by address alone stay.
    m_db.execute("DELETE FROM login_failures WHERE username = ?", {username});
    m_db.execute("DELETE FROM account_locks WHERE username = ?", {username});
}

} // namespace tw::server::store
