#include "server/login_throttle.h"

#include "core/time_stamp.h"
#include "server/http.h"
#include "server/server_core.h"

#include <QDateTime>

#include <algorithm>

namespace tw::server {

namespace {

constexpr int kFreeAttemptsPerAccount = 5; // from one address, then 2, 4, … 60 minutes
constexpr int kMaxPairLockMinutes = 60;
constexpr int kAddressesBeforeAccountLock = 3;
constexpr int kAccountLockMinutes = 15;
constexpr int kFailuresPerAddress = 30; // within the window, whatever the account
constexpr int kAddressWindowMinutes = 15;
constexpr int kAddressLockMinutes = 15;

[[noreturn]] void tooMany() {
    fail(429, "TOO_MANY_ATTEMPTS",
         "Trop de tentatives de connexion. Réessaie dans quelques minutes.");
}

std::string minutesFromNow(int minutes) {
    return isoTime(QDateTime::currentDateTimeUtc().addSecs(60LL * minutes));
}

bool locked(sql::Database& db, std::string_view select, sql::Args args, const std::string& now) {
    const auto until = db.firstText(select, args);
    return until && *until > now;
}

} // namespace

void checkLoginAllowed(ServerCore& core, const std::string& username, const std::string& address) {
    const std::string now = core.now();
    if (locked(core.db(), "SELECT locked_until FROM address_failures WHERE address = ?", {address},
               now) ||
        locked(core.db(),
               "SELECT locked_until FROM login_failures WHERE username = ? AND address = ?",
               {username, address}, now) ||
        locked(core.db(), "SELECT locked_until FROM account_locks WHERE username = ?", {username},
               now)) {
        tooMany();
    }
}

// Each count goes up in the database itself, so that nodes answering sign-ins at
// once never lose one.
void recordLoginFailure(ServerCore& core, const std::string& username, const std::string& address) {
    const std::string now = core.now();
    sql::Transaction transaction(core.db());
    // The address: failures counted within a window, then a lock.
    const std::string windowOpen =
        isoTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * kAddressWindowMinutes));
    const std::int64_t addressFailures =
        core.db()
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
    if (addressFailures >= kFailuresPerAddress) {
        core.db().execute("UPDATE address_failures SET locked_until = ? WHERE address = ?",
                          {minutesFromNow(kAddressLockMinutes), address});
    }

    // The name from this address: a few free attempts, then a doubling lock.
    const std::int64_t count =
        core.db()
            .firstInteger("INSERT INTO login_failures (username, address, failures, last_at)"
                          " VALUES (?, ?, 1, ?) ON CONFLICT (username, address) DO UPDATE SET"
                          " failures = login_failures.failures + 1, last_at = excluded.last_at"
                          " RETURNING failures",
                          {username, address, now})
            .value_or(1);
    if (count >= kFreeAttemptsPerAccount) {
        const int minutes =
            std::min(kMaxPairLockMinutes,
                     1 << std::min(static_cast<int>(count) - kFreeAttemptsPerAccount + 1, 6));
        core.db().execute(
            "UPDATE login_failures SET locked_until = ? WHERE username = ? AND address = ?",
            {minutesFromNow(minutes), username, address});
    }

    // The name as a whole, once several addresses are locked out of it.
    if (core.db()
            .firstInteger(
                "SELECT COUNT(*) FROM login_failures WHERE username = ? AND locked_until > ?",
                {username, now})
            .value_or(0) >= kAddressesBeforeAccountLock) {
        core.db().execute("INSERT INTO account_locks (username, locked_until) VALUES (?, ?)"
                          " ON CONFLICT (username) DO UPDATE SET"
                          " locked_until = excluded.locked_until",
                          {username, minutesFromNow(kAccountLockMinutes)});
    }
    transaction.commit();
}

void recordLoginSuccess(ServerCore& core, const std::string& username, const std::string& address) {
    core.db().execute("DELETE FROM login_failures WHERE username = ? AND address = ?",
                      {username, address});
}

} // namespace tw::server
