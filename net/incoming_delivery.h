#pragma once

// A delivery as it came from the server, read leniently: whatever it lacks, it
// becomes a stored notice and is acknowledged, as long as it has an id.

#include "crypto/records.h"

#include <optional>
#include <string>

namespace tw::net {

struct IncomingDelivery {
    crypto::Delivery delivery;
    // Why it cannot be opened before even trying (a missing or wrong-typed field);
    // empty when it is well formed.
    std::string defect;
};

inline constexpr const char* kMalformedDeliveryText = "Livraison mal formée";

// Nothing when the value has no usable id: such a delivery can be neither stored
// nor acknowledged.
[[nodiscard]] std::optional<IncomingDelivery> readIncomingDelivery(const Json& value);

} // namespace tw::net
