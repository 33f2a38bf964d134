/*
 * Reads a delivery field by field from JSON, giving up only without a usable id. Other faults set
 * defect and leave the field empty, so the caller still gets an id to acknowledge.
 */
#include "net/incoming_delivery.h"

namespace tw::net {

std::optional<IncomingDelivery> readIncomingDelivery(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    IncomingDelivery incoming;
    incoming.delivery.id = id->get<std::string>();
    // An absent or null field is a defect only when required; a wrong type is one even when
    // optional. With groupId 5, groupId becomes "" and defect is set, yet the other fields are
    // still read.
    const auto text = [&](const char* field, bool required) -> std::optional<std::string> {
        const auto it = value.find(field);
        if (it == value.end() || it->is_null()) {
            if (required) {
                incoming.defect = kMalformedDeliveryText;
            }
            return std::nullopt;
        }
        if (!it->is_string()) {
            incoming.defect = kMalformedDeliveryText;
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    crypto::Delivery& d = incoming.delivery;
    d.groupId = text("groupId", true).value_or("");
    d.senderDeviceId = text("senderDeviceId", true).value_or("");
    d.nonce = text("nonce", false);
    d.ciphertext = text("ciphertext", false);
    d.signature = text("signature", false);
    d.wrappedKey = text("wrappedKey", false);
    d.senderUserId = text("senderUserId", false);
    d.createdAt = text("createdAt", false);
    return incoming;
}

} // namespace tw::net
