#pragma once

#include <string>
#include <string_view>

namespace tw::crypto {

// Six groups of four decimal digits, derived from the BLAKE2b hash of a signing
// public key, for two people to compare by reading them aloud. The key text is
// decoded leniently; this never fails.
[[nodiscard]] std::string fingerprint(std::string_view signPkBase64);

} // namespace tw::crypto
