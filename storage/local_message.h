#pragma once

#include "crypto/plain_payload.h"

#include <string>

namespace tw::storage {

// A message as this device keeps and shows it: received, sent, or imported from
// another member's shared history (`shared`).
struct LocalMessage {
    std::string id;
    std::string groupId;
    std::string senderUserId;
    std::string senderName;
    std::string senderDeviceId;
    bool mine = false;
    crypto::PlainPayload plain = crypto::TextPayload{};
    std::string createdAt;
    bool shared = false; // written only when true
    // A notice this device made itself in place of a delivery it could not open;
    // written only when true. A "notice" payload that a peer sent is its message.
    bool localNotice = false;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static LocalMessage fromJson(const Json& json);
    // The same record from a value that is no longer needed: its texts and its
    // payload are moved out instead of copied.
    [[nodiscard]] static LocalMessage fromJson(Json&& json);
    friend bool operator==(const LocalMessage&, const LocalMessage&) = default;
};

} // namespace tw::storage
