#pragma once

// Failed sign-ins are counted per (name, address) and per address, so that
// someone guessing from one address locks only themselves out of that account;
// the account itself is locked only once several addresses have been locked out
// of it, and an address that guesses at many accounts is locked whatever the
// account. Names are counted whether or not an account has them, so that the
// answers never tell which names exist.

#include <string>

namespace tw::server {

class ServerCore;

// Fails with 429 "TOO_MANY_ATTEMPTS" when this address, this name from this
// address, or this name as a whole is locked.
void checkLoginAllowed(ServerCore& core, const std::string& username, const std::string& address);
void recordLoginFailure(ServerCore& core, const std::string& username, const std::string& address);
void recordLoginSuccess(ServerCore& core, const std::string& username, const std::string& address);

} // namespace tw::server
