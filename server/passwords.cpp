/*
 * Hashes and checks passwords with libsodium's Argon2id. The string from hashPassword carries its
 * salt and cost, so verifyPassword needs no PasswordCost and hashes made at different costs can be
 * checked side by side.
 */
#include "server/passwords.h"

#include "core/error.h"
#include "crypto/sodium.h"

#include <array>
#include <sodium.h>

namespace tw::server {

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string hashPassword(const std::string& password, const PasswordCost& cost) {
    crypto::ensureReady();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    // Fails notably when the memory that memLimit asks for cannot be allocated.
    if (crypto_pwhash_str_alg(hash.data(), password.data(), password.size(), cost.opsLimit,
                              cost.memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw Error("Erreur interne du serveur");
    }
    return std::string(hash.data());
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    crypto::ensureReady();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace tw::server
