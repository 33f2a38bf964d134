/*
 * Hashes the decoded signing key with BLAKE2b to 16 bytes and turns the first 12, two at a time,
 * into six space-separated groups of four digits.
 */
#include "crypto/fingerprint.h"

#include "crypto/encoding.h"
#include "crypto/sodium.h"

#include <array>
#include <cstdio>
#include <sodium.h>

namespace tw::crypto {

std::string fingerprint(std::string_view signPkBase64) {
    ensureReady();
    const QByteArray key = fromBase64(signPkBase64);
    std::array<unsigned char, 16> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(key.data()),
                       static_cast<unsigned long long>(key.size()), nullptr, 0);

    std::string text;
    text.reserve(29);
    for (std::size_t i = 0; i < 12; i += 2) {
        // Reads two bytes big-endian and keeps the last four decimal digits: FF FF is 65535 and
        // prints 5535, 00 07 prints 0007.
        const unsigned group = (hash[i] * 256u + hash[i + 1]) % 10000u;
        std::array<char, 5> digits{};
        std::snprintf(digits.data(), digits.size(), "%04u", group);
        if (i > 0) {
            text.push_back(' ');
        }
        text.append(digits.data(), 4);
    }
    return text;
}

} // namespace tw::crypto
