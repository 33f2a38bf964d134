/*
 * Converts a kept offer to and from JSON through one field table, so that writing and reading
 * cannot drift apart.
 */
#include "storage/kept_offer.h"

#include "core/json_fields.h"

namespace tw::storage {

namespace {

using json::required;

// Every entry is required: adding one makes offers saved without it fail to read.
const auto kKeptOfferFields =
    json::fields(required("id", &KeptOffer::id), required("groupId", &KeptOffer::groupId),
                 required("path", &KeptOffer::path), required("size", &KeptOffer::size),
                 required("modifiedMs", &KeptOffer::modifiedMs),
                 required("sha256", &KeptOffer::sha256), required("key", &KeptOffer::key));

} // namespace

Json KeptOffer::toJson() const {
    return json::writeFields(*this, kKeptOfferFields);
}

KeptOffer KeptOffer::fromJson(const Json& json) {
    return json::readFields<KeptOffer>(json, "KeptOffer", kKeptOfferFields);
}

} // namespace tw::storage
