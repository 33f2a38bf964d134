#pragma once

#include <string>

namespace tw::server {

// Argon2id cost. Production uses libsodium's interactive limits; tests pass the
// minimum so that registering hundreds of users stays fast.
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static PasswordCost interactive();
    static PasswordCost minimal();
};

[[nodiscard]] std::string hashPassword(const std::string& password, const PasswordCost& cost);
[[nodiscard]] bool verifyPassword(const std::string& hash, const std::string& password);

} // namespace tw::server
