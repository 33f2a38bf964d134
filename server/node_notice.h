#pragma once

// What one node tells the others over NOTIFY, sealed so that only a node can have
// written it: anyone who may connect to the database may also NOTIFY, and needs
// no right on any table to do so. A notice is "<mac>:<milliseconds>:<event>", the
// MAC an HMAC-SHA-256 in hex under the secret the nodes share (kept in a table
// only the server's role can read), over the time and the event's JSON text.

#include "core/json.h"
#include "crypto/secret_bytes.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tw::server {

// A notice older or newer than this is refused, so a captured one cannot be
// played again later; nodes' clocks must agree this well.
inline constexpr std::chrono::seconds kNoticeLifetime{60};

class NoticeSeal {
public:
    static constexpr std::size_t kKeyBytes = 32;

    // `key` holds kKeyBytes bytes; throws tw::Error otherwise.
    explicit NoticeSeal(crypto::SecretBytes key);
    // The same from the key in hex, as the nodes' shared table keeps it.
    [[nodiscard]] static NoticeSeal fromHex(std::string_view hex);
    // A fresh random key, in hex.
    [[nodiscard]] static std::string newKeyHex();

    [[nodiscard]] std::string seal(const Json& event,
                                   std::chrono::system_clock::time_point now) const;
    struct Opened {
        Json event;
        std::chrono::system_clock::time_point sealedAt;
    };
    // The event of a notice this seal made within the lifetime, and when it was
    // sealed; nothing when forged, damaged, too old, or not an object.
    [[nodiscard]] std::optional<Opened> open(std::string_view notice,
                                             std::chrono::system_clock::time_point now) const;

private:
    crypto::SecretBytes m_key;
};

} // namespace tw::server
