#include "server/login_throttle.h"

#include "crypto/time_stamp.h"
#include "server/http.h"
#include "server/server_core.h"

#include <QDateTime>

#include <SQLiteCpp/Statement.h>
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

bool lockedAt(SQLite::Statement& select, int column, const std::string& now) {
    return !select.getColumn(column).isNull() && select.getColumn(column).getString() > now;
}

} // namespace

void checkLoginAllowed(ServerCore& core, const std::string& username, const std::string& address) {
    const std::string now = core.now();
    SQLite::Statement byAddress(core.db(),
                                "SELECT locked_until FROM address_failures WHERE address = ?");
    byAddress.bind(1, address);
    if (byAddress.executeStep() && lockedAt(byAddress, 0, now)) {
        tooMany();
    }
    SQLite::Statement byPair(core.db(), "SELECT locked_until FROM login_failures"
                                        " WHERE username = ? AND address = ?");
    byPair.bind(1, username);
    byPair.bind(2, address);
    if (byPair.executeStep() && lockedAt(byPair, 0, now)) {
        tooMany();
    }
    SQLite::Statement byName(core.db(),
                             "SELECT locked_until FROM account_locks WHERE username = ?");
    byName.bind(1, username);
    if (byName.executeStep() && lockedAt(byName, 0, now)) {
        tooMany();
    }
}

void recordLoginFailure(ServerCore& core, const std::string& username, const std::string& address) {
    const std::string now = core.now();
    // The address: failures counted within a window, then a lock.
    SQLite::Statement readAddress(
        core.db(), "SELECT failures, window_start FROM address_failures WHERE address = ?");
    readAddress.bind(1, address);
    int addressFailures = 1;
    std::string windowStart = now;
    if (readAddress.executeStep()) {
        const std::string started = readAddress.getColumn(1).getString();
        if (started >
            isoTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * kAddressWindowMinutes))) {
            addressFailures = readAddress.getColumn(0).getInt() + 1;
            windowStart = started;
        }
    }
    readAddress.reset();
    SQLite::Statement writeAddress(
        core.db(), "INSERT OR REPLACE INTO address_failures (address, failures, window_start,"
                   " locked_until) VALUES (?, ?, ?, ?)");
    writeAddress.bind(1, address);
    writeAddress.bind(2, addressFailures);
    writeAddress.bind(3, windowStart);
    if (addressFailures >= kFailuresPerAddress) {
        writeAddress.bind(4, minutesFromNow(kAddressLockMinutes));
    } else {
        writeAddress.bind(4);
    }
    writeAddress.exec();

    // The name from this address: a few free attempts, then a doubling lock.
    SQLite::Statement readPair(core.db(), "SELECT failures FROM login_failures"
                                          " WHERE username = ? AND address = ?");
    readPair.bind(1, username);
    readPair.bind(2, address);
    const int count = (readPair.executeStep() ? readPair.getColumn(0).getInt() : 0) + 1;
    readPair.reset();
    SQLite::Statement writePair(
        core.db(), "INSERT OR REPLACE INTO login_failures (username, address, failures,"
                   " locked_until, last_at) VALUES (?, ?, ?, ?, ?)");
    writePair.bind(1, username);
    writePair.bind(2, address);
    writePair.bind(3, count);
    if (count >= kFreeAttemptsPerAccount) {
        const int minutes =
            std::min(kMaxPairLockMinutes, 1 << std::min(count - kFreeAttemptsPerAccount + 1, 6));
        writePair.bind(4, minutesFromNow(minutes));
    } else {
        writePair.bind(4);
    }
    writePair.bind(5, now);
    writePair.exec();

    // The name as a whole, once several addresses are locked out of it.
    SQLite::Statement lockedAddresses(core.db(),
                                      "SELECT COUNT(*) FROM login_failures WHERE username = ?"
                                      " AND locked_until > ?");
    lockedAddresses.bind(1, username);
    lockedAddresses.bind(2, now);
    lockedAddresses.executeStep();
    if (lockedAddresses.getColumn(0).getInt() >= kAddressesBeforeAccountLock) {
        SQLite::Statement lock(core.db(), "INSERT OR REPLACE INTO account_locks (username,"
                                          " locked_until) VALUES (?, ?)");
        lock.bind(1, username);
        lock.bind(2, minutesFromNow(kAccountLockMinutes));
        lock.exec();
    }
}

void recordLoginSuccess(ServerCore& core, const std::string& username, const std::string& address) {
    SQLite::Statement clear(core.db(),
                            "DELETE FROM login_failures WHERE username = ? AND address = ?");
    clear.bind(1, username);
    clear.bind(2, address);
    clear.exec();
}

} // namespace tw::server
