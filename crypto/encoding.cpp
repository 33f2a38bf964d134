/*
 * Converts bytes to base64 and hexadecimal, decodes base64 leniently, makes random message ids and
 * computes SHA-256. The digest goes through an OpenSSL context owned by Sha256: construct, update
 * with each piece in order, then call finalHex once. The one-shot sha256Hex follows that same
 * path, and the digest text comes from toHex.
 */
#include "crypto/encoding.h"

#include "core/error.h"
#include "crypto/sodium.h"

#include <array>
#include <cstdint>
#include <openssl/evp.h>
#include <sodium.h>

namespace tw::crypto {

namespace {

constexpr std::int8_t kSkip = -1;

// Maps each of the 256 byte values to its 6-bit number, or to kSkip. Padding, line breaks and the
// URL-safe characters - and _ all fall under kSkip.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(kSkip);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::string toBase64(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    const auto length = static_cast<std::size_t>(bytes.size());
    // The length counts a terminating NUL: 3 bytes need 5 characters here, and 4 remain after the
    // resize below.
    std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), length,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the encoder's terminating NUL
    return text;
}

QByteArray fromBase64(std::string_view text) {
    // One pass: characters outside the alphabet are skipped as they come, and
    // output bytes are written only while the floor(3n/4) bound allows.
    QByteArray out(static_cast<qsizetype>(text.size() / 4 * 3 + 3), Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t written = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const std::int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
        if (value == kSkip) {
            continue;
        }
        // "TWE=" traced: T (19) and W (22) give 1238 with 12 bits; 1238 >> 4 is 77 (M) and 6
        // stays. E (4) makes 388 with 10 bits; 388 >> 2 is 97 (a). The "=" is skipped.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[written++] = static_cast<unsigned char>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    // Every 4 characters give 3 bytes; a partial group of k characters gives
    // floor(6k/8) bytes, which is exactly floor(3n/4) in total.
    out.resize(static_cast<qsizetype>(written));
    return out;
}

std::string newMessageId() {
    ensureReady();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Fixes the version digit to 4 and, in byte 8, the two top bits to 10: 0xFF becomes 0x4F here
    // and 0xBF there. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    constexpr std::string_view digits = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id.push_back('-');
        }
        id.push_back(digits[bytes[i] >> 4]);
        id.push_back(digits[bytes[i] & 0x0F]);
    }
    return id;
}

std::string toHex(QByteArrayView bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<std::size_t>(bytes.size()) * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xFF would be negative and shift to an invalid
        // index.
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> evp{EVP_MD_CTX_new()};
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>()) {
    // The pointer is tested first, so a failed allocation throws before the context is used.
    if (!m_context->evp || EVP_DigestInit_ex(m_context->evp.get(), EVP_sha256(), nullptr) != 1) {
        throw Error("Impossible de calculer l'empreinte SHA-256");
    }
}

// Defaulted here rather than in the header because unique_ptr needs the complete Context to
// destroy it.
Sha256::~Sha256() = default;
// A moved-from hash holds no context: it may be destroyed or assigned to, but not updated or
// finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(QByteArrayView bytes) {
    if (!bytes.isEmpty()) {
        EVP_DigestUpdate(m_context->evp.get(), bytes.data(),
                         static_cast<std::size_t>(bytes.size()));
    }
}

std::string Sha256::finalHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The buffer fits OpenSSL's largest digest; SHA-256 sets length to 32, and only those bytes
    // are turned into text.
    if (EVP_DigestFinal_ex(m_context->evp.get(), digest.data(), &length) != 1) {
        throw Error("Impossible de calculer l'empreinte SHA-256");
    }
    return toHex(QByteArrayView(digest.data(), static_cast<qsizetype>(length)));
}

std::string sha256Hex(QByteArrayView bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finalHex();
}

} // namespace tw::crypto
