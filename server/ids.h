#pragma once

#include "core/time_stamp.h"

#include <string>
#include <string_view>

namespace tw::server {

// Opaque ids that are safe in a URL path: a short prefix and 24 random hex digits.
[[nodiscard]] std::string newId(std::string_view prefix);
// A bearer token or download token: 32 random bytes in hex.
[[nodiscard]] std::string newToken();
// What is stored of a token: its BLAKE2b digest, so a copy of the database opens no session.
[[nodiscard]] std::string tokenDigest(std::string_view token);
// "TWL-XXXX-XXXX-XXXX-XXXX" / "ENT-XXXX-XXXX-XXXX-XXXX" from letters and digits that
// cannot be mistaken for one another.
[[nodiscard]] std::string newCode(std::string_view prefix);
// A code as typed: trimmed and in capitals.
[[nodiscard]] std::string normalizeCode(std::string_view typed);

} // namespace tw::server
