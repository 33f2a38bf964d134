#pragma once

// What a text payload may carry besides its text: a reply to one message, an
// edit or a deletion of one's own earlier message, a reaction, the members it
// mentions. Each is an optional field after "t", "text" and "sentAt", so that a
// device that knows none of them shows the text alone, a message on its own.

#include "crypto/plain_payload.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::crypto {

// What a device without these fields shows of a deletion.
inline constexpr std::string_view kDeletedFallbackText = "Message supprimé par son auteur.";
inline constexpr std::size_t kExcerptMaxCharacters = 200;

struct ReplyTo {
    std::string id;
    std::string senderUserId;
    std::string excerpt;
    friend bool operator==(const ReplyTo&, const ReplyTo&) = default;
};

enum class ActKind { None, Edit, Delete, Reaction };

// An act on an earlier message of the same group, named by its id.
struct MessageAct {
    ActKind kind = ActKind::None;
    std::string targetId;
    bool remove = false; // a reaction taken back
};

struct TextExtras {
    std::optional<ReplyTo> replyTo;
    MessageAct act;
    std::vector<std::string> mentions; // user ids, as the sender wrote them
};

// Read leniently: a field of the wrong type is absent, a list keeps its texts.
// Only a "text" payload carries any.
[[nodiscard]] TextExtras readExtras(const PlainPayload& plain);

// Payloads, each with the fields in the order above.
[[nodiscard]] PlainPayload textWithExtras(std::string text, std::string sentAt,
                                          const std::optional<ReplyTo>& replyTo,
                                          const std::vector<std::string>& mentions);
[[nodiscard]] PlainPayload editPayload(const std::string& targetId, std::string text,
                                       std::string sentAt,
                                       const std::vector<std::string>& mentions);
[[nodiscard]] PlainPayload deletePayload(const std::string& targetId, std::string sentAt);
[[nodiscard]] PlainPayload reactionPayload(const std::string& targetId, std::string emoji,
                                           std::string sentAt, bool remove);

// The start of a quoted text, at most kExcerptMaxCharacters characters, never
// cutting one in two.
[[nodiscard]] std::string excerptOf(std::string_view text);
// One user-perceived character (an emoji with its modifiers and joiners), neither
// blank nor a control character, and short: what a reaction may be.
[[nodiscard]] bool isOneGrapheme(std::string_view text);

} // namespace tw::crypto
