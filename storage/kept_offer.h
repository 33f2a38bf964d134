#pragma once

// A document this device offers, written down so that it is offered again when
// the same user signs in after the program restarted: where the file is, what
// it was when offered (size, time, digest), the group and the transfer key.
// It rests sealed under the history key, never in the clear.

#include "core/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::storage {

inline constexpr std::string_view kKeptOfferLabel = "tarnwell/offer";

struct KeptOffer {
    std::string id;
    std::string groupId;
    std::string path; // UTF-8
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0; // the file's modification time, ms since 1970 (UTC)
    std::string sha256;
    std::string key; // base64

    [[nodiscard]] Json toJson() const;
    // Throws tw::Error for a missing or mistyped field.
    [[nodiscard]] static KeptOffer fromJson(const Json& json);
};

} // namespace tw::storage
