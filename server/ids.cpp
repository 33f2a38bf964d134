/*
 * Makes random ids, tokens and codes from libsodium's generator, digests tokens for storage and
 * evens out codes as people type them.
 */
#include "server/ids.h"

#include "crypto/encoding.h"
#include "crypto/sodium.h"

#include <array>
#include <cctype>
#include <sodium.h>

namespace tw::server {

namespace {

std::string randomHex(std::size_t bytes) {
    crypto::ensureReady();
    // The buffer's 64 bytes are the most a caller may ask for; the callers here ask for 12 and 32.
    std::array<unsigned char, 64> buffer{};
    randombytes_buf(buffer.data(), bytes);
    return crypto::toHex(QByteArrayView(buffer.data(), static_cast<qsizetype>(bytes)));
}

} // namespace

std::string newId(std::string_view prefix) {
    return std::string(prefix) + "-" + randomHex(12);
}

std::string newToken() {
    return randomHex(32);
}

// The hash has no key or salt, so a token gives the same 64 hex digits each time and can be found
// again by its digest.
std::string tokenDigest(std::string_view token) {
    crypto::ensureReady();
    std::array<unsigned char, 32> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                       0);
    return crypto::toHex(QByteArrayView(digest.data(), static_cast<qsizetype>(digest.size())));
}

std::string newCode(std::string_view prefix) {
    crypto::ensureReady();
    constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no I, O, 0, 1
    std::string code(prefix);
    for (int group = 0; group < 4; ++group) {
        code.push_back('-');
        for (int i = 0; i < 4; ++i) {
            // A uniform draw from 32 characters is worth 5 bits, so the 16 drawn characters carry
            // 80 bits.
            code.push_back(alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))]);
        }
    }
    return code;
}

std::string normalizeCode(std::string_view typed) {
    std::string code;
    for (const char c : typed) {
        // Whitespace inside the code goes too, while hyphens stay: " twl-ab cd" becomes
        // "TWL-ABCD".
        if (!std::isspace(static_cast<unsigned char>(c))) {
            code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return code;
}

} // namespace tw::server
