/*
 * Seals an event into a line of text that the other nodes can verify, and opens such lines again.
 * Both ways run macOf over the same bytes, the time, a colon and the JSON, so a change of layout
 * has to be made in seal and open together and breaks the exchange with nodes that still use the
 * former one. open parses the JSON only after the MAC and the age have passed.
 */
#include "server/node_notice.h"

#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/sodium.h"

#include <array>
#include <charconv>
#include <sodium.h>

namespace tw::server {

namespace {

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;
constexpr std::size_t kMacHexChars = 2 * crypto_auth_hmacsha256_BYTES;

Mac macOf(const crypto::SecretBytes& key, std::string_view text) {
    Mac mac{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), static_cast<std::size_t>(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    // The state is derived from the key, and sodium_memzero, unlike a plain memset, is not
    // optimised away.
    sodium_memzero(&state, sizeof state);
    return mac;
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

} // namespace

NoticeSeal::NoticeSeal(crypto::SecretBytes key)
    : m_key(std::move(key)) {
    crypto::ensureReady();
    // Tests m_key because the parameter has been moved from by now.
    if (static_cast<std::size_t>(m_key.size()) != kKeyBytes) {
        throw Error("Secret des nœuds invalide : 32 octets attendus");
    }
}

NoticeSeal NoticeSeal::fromHex(std::string_view hex) {
    crypto::ensureReady();
    crypto::SecretBytes key(static_cast<qsizetype>(kKeyBytes));
    std::size_t length = 0;
    // Too many digits or a stray character make the decoding itself fail. Too few do not: 62
    // digits decode without error to 31 bytes, which the length test catches.
    if (sodium_hex2bin(key.data(), kKeyBytes, hex.data(), hex.size(), nullptr, &length, nullptr) !=
            0 ||
        length != kKeyBytes) {
        throw Error("Secret des nœuds invalide : 32 octets attendus");
    }
    return NoticeSeal(std::move(key));
}

std::string NoticeSeal::newKeyHex() {
    crypto::ensureReady();
    crypto::SecretBytes key(static_cast<qsizetype>(kKeyBytes));
    randombytes_buf(key.data(), kKeyBytes);
    return crypto::toHex(key.view());
}

std::string NoticeSeal::seal(const Json& event, std::chrono::system_clock::time_point now) const {
    const std::string signedPart = std::to_string(millisecondsOf(now)) + ":" + json::dump(event);
    const Mac mac = macOf(m_key, signedPart);
    return crypto::toHex(QByteArrayView(mac.data(), static_cast<qsizetype>(mac.size()))) + ":" +
           signedPart;
}

std::optional<NoticeSeal::Opened>
NoticeSeal::open(std::string_view notice, std::chrono::system_clock::time_point now) const {
    // At least one character must follow the separator, so 65 characters are too few. The size is
    // tested first, which keeps the index in range.
    if (notice.size() <= kMacHexChars + 1 || notice[kMacHexChars] != ':') {
        return std::nullopt;
    }
    Mac given{};
    if (sodium_hex2bin(given.data(), given.size(), notice.data(), kMacHexChars, nullptr, nullptr,
                       nullptr) != 0) {
        return std::nullopt;
    }
    const std::string_view signedPart = notice.substr(kMacHexChars + 1);
    const Mac expected = macOf(m_key, signedPart);
    // Compares in constant time, so the duration does not tell how many bytes matched.
    if (sodium_memcmp(given.data(), expected.data(), given.size()) != 0) {
        return std::nullopt;
    }
    // The first colon ends the time; later ones belong to the JSON.
    const std::size_t colon = signedPart.find(':');
    std::int64_t sentAt = 0;
    // The number must reach right up to the colon: 12x: stops at the x and is refused.
    if (colon == std::string_view::npos ||
        std::from_chars(signedPart.data(), signedPart.data() + colon, sentAt).ptr !=
            signedPart.data() + colon) {
        return std::nullopt;
    }
    const std::int64_t age = millisecondsOf(now) - sentAt;
    const std::int64_t lifetime =
        std::chrono::duration_cast<std::chrono::milliseconds>(kNoticeLifetime).count();
    // Works in both directions: a notice 60,000 ms old still passes, one of 60,001 ms does not,
    // and the same holds for one from a clock that runs ahead.
    if (age > lifetime || age < -lifetime) {
        return std::nullopt;
    }
    Json event = json::parseOrDiscard(signedPart.substr(colon + 1));
    if (!event.is_object()) {
        return std::nullopt;
    }
    return Opened{std::move(event),
                  std::chrono::system_clock::time_point(std::chrono::milliseconds(sentAt))};
}

} // namespace tw::server
