#include "server/login_throttle.h"

#include "core/time_stamp.h"
#include "protocol/error_codes.h"
#include "server/http.h"
#include "server/server_core.h"

#include <QDateTime>

#include <algorithm>

namespace tw::server {

namespace errors = protocol::errors;

namespace {

constexpr int kFreeAttemptsPerAccount = 5; // from one address, then 2, 4, … 60 minutes
constexpr int kMaxPairLockMinutes = 60;
constexpr int kAddressesBeforeAccountLock = 3;
constexpr int kAccountLockMinutes = 15;
constexpr int kFailuresPerAddress = 30; // within the window, whatever the account
constexpr int kAddressWindowMinutes = 15;
constexpr int kAddressLockMinutes = 15;

[[noreturn]] void tooMany(ServerCore& core) {
    core.metrics().countThrottled(Metrics::Throttled::SignIn);
    fail(429, errors::kTooManyAttempts,
         "Trop de tentatives de connexion. Réessaie dans quelques minutes.");
}

std::string minutesFromNow(int minutes) {
    return isoTime(QDateTime::currentDateTimeUtc().addSecs(60LL * minutes));
}

} // namespace

void checkLoginAllowed(ServerCore& core, const std::string& username, const std::string& address) {
    if (core.signInFailures().locked(username, address, core.now())) {
        tooMany(core);
    }
}

// Each count goes up in the database itself, so that nodes answering sign-ins at
// once never lose one.
void recordLoginFailure(ServerCore& core, const std::string& username, const std::string& address) {
    core.metrics().countSignInFailure();
    store::SignInFailures& failures = core.signInFailures();
    const std::string now = core.now();
    sql::Transaction transaction(core.db());
    // The address: failures counted within a window, then a lock.
    const std::string windowOpen =
        isoTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * kAddressWindowMinutes));
    if (failures.countAddressFailure(address, now, windowOpen) >= kFailuresPerAddress) {
        failures.lockAddress(address, minutesFromNow(kAddressLockMinutes));
    }

    // The name from this address: a few free attempts, then a doubling lock.
    const std::int64_t count = failures.countNameFailure(username, address, now);
    if (count >= kFreeAttemptsPerAccount) {
        const int minutes =
            std::min(kMaxPairLockMinutes,
                     1 << std::min(static_cast<int>(count) - kFreeAttemptsPerAccount + 1, 6));
        failures.lockNameFrom(username, address, minutesFromNow(minutes));
    }

    // The name as a whole, once several addresses are locked out of it.
    if (failures.lockedAddresses(username, now) >= kAddressesBeforeAccountLock) {
        failures.lockName(username, minutesFromNow(kAccountLockMinutes));
    }
    transaction.commit();
}

void recordLoginSuccess(ServerCore& core, const std::string& username, const std::string& address) {
    core.signInFailures().forgetNameFrom(username, address);
}

} // namespace tw::server
