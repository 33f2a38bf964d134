#pragma once

// The counts behind sign-in throttling: failures per address, per name from an
// address, and the locks they lead to. Each count goes up in the database itself,
// so that nodes answering sign-ins at once never lose one.

#include "server/sql/database.h"

#include <string>

namespace tw::server::store {

class SignInFailures {
public:
    explicit SignInFailures(sql::Database& db)
        : m_db(db) {}

    // Whether the address, the name from that address, or the name itself is
    // locked at `now`.
    [[nodiscard]] bool locked(const std::string& username, const std::string& address,
                              const std::string& now);
    // One more failure from the address, counted within the window that opened
    // after `windowOpen`; gives the count.
    [[nodiscard]] std::int64_t countAddressFailure(const std::string& address,
                                                   const std::string& now,
                                                   const std::string& windowOpen);
    void lockAddress(const std::string& address, const std::string& until);
    // One more failure of the name from the address; gives the count.
    [[nodiscard]] std::int64_t countNameFailure(const std::string& username,
                                                const std::string& address, const std::string& now);
    void lockNameFrom(const std::string& username, const std::string& address,
                      const std::string& until);
    // How many addresses are locked out of the name at `now`.
    [[nodiscard]] std::int64_t lockedAddresses(const std::string& username, const std::string& now);
    void lockName(const std::string& username, const std::string& until);
    // A sign-in that succeeded from the address.
    void forgetNameFrom(const std::string& username, const std::string& address);
    // Every failure and lock of the name (its password was set anew).
    void forgetName(const std::string& username);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
