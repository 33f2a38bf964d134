#pragma once

#include "crypto/plain_payload.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tw::storage {

// One member's reaction to a message: once per user and emoji.
struct Reaction {
    std::string userId;
    std::string userName;
    std::string emoji;
    friend bool operator==(const Reaction&, const Reaction&) = default;
};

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
    // Its author changed its text, or took it back for everyone (its text and
    // document then gone): written only when true.
    bool edited = false;
    bool deleted = false;
    // Kept apart from the record and attached when the history is listed; never
    // part of the stored record.
    std::vector<Reaction> reactions{};

    // The stored record.
    [[nodiscard]] Json toJson() const;
    // The record as it is listed and shared: with its reactions, when it has any.
    [[nodiscard]] Json toListedJson() const;
    [[nodiscard]] static LocalMessage fromJson(const Json& json);
    // The same record from a value that is no longer needed: its texts and its
    // payload are moved out instead of copied.
    [[nodiscard]] static LocalMessage fromJson(Json&& json);
    friend bool operator==(const LocalMessage&, const LocalMessage&) = default;
};

// The id under which another device's message is kept when its own id is already
// that of a stored message (ids are chosen by senders): the same at every delivery.
[[nodiscard]] std::string divertedId(const LocalMessage& message);

// The stored record's fields besides its payload ("plain"), listed once for the
// JSON readers and writer and for the fast ones. Texts are all required; they are
// written in this order, the first five before "mine" and the payload, the last
// one after them. Flags are written after everything, and only when true, except
// the required "mine" which sits before the payload.
struct LocalMessageText {
    std::string_view name;
    std::string LocalMessage::*member;
};
inline constexpr std::array<LocalMessageText, 6> kLocalMessageTexts{{
    {"id", &LocalMessage::id},
    {"groupId", &LocalMessage::groupId},
    {"senderUserId", &LocalMessage::senderUserId},
    {"senderName", &LocalMessage::senderName},
    {"senderDeviceId", &LocalMessage::senderDeviceId},
    {"createdAt", &LocalMessage::createdAt},
}};
inline constexpr std::size_t kTextsBeforePayload = 5;

struct LocalMessageFlag {
    std::string_view name;
    bool LocalMessage::*member;
    bool required;
};
inline constexpr std::array<LocalMessageFlag, 5> kLocalMessageFlags{{
    {"mine", &LocalMessage::mine, true},
    {"shared", &LocalMessage::shared, false},
    {"localNotice", &LocalMessage::localNotice, false},
    {"edited", &LocalMessage::edited, false},
    {"deleted", &LocalMessage::deleted, false},
}};

} // namespace tw::storage
