#pragma once

// Failed sign-ins are counted per (account, address) and per address, so that
// someone guessing from one address locks only themselves out of that account;
// the account itself is locked only once several addresses have been locked out
// of it, and an address that guesses at many accounts is locked whatever the
// account.

#include <optional>
#include <string>

namespace tw::server {

class ServerCore;

// Fails with 429 "TOO_MANY_ATTEMPTS" when this address, this account from this
// address, or this account as a whole is locked. `userId` is absent for an
// unknown user name.
void checkLoginAllowed(ServerCore& core, const std::optional<std::string>& userId,
                       const std::string& address);
void recordLoginFailure(ServerCore& core, const std::optional<std::string>& userId,
                        const std::string& address);
void recordLoginSuccess(ServerCore& core, const std::string& userId, const std::string& address);

} // namespace tw::server
