#pragma once

// Whether an act that arrived (an edit, a deletion for everyone, a reaction) may
// change the message it names: decided by every device that stores it, alone.

#include "crypto/message_acts.h"
#include "storage/local_message.h"

#include <cstdint>

namespace tw::storage {

// Edits and deletions come from the message's author within a day of it.
inline constexpr std::int64_t kActWindowMs = 24LL * 60 * 60 * 1000;

enum class ActVerdict {
    Apply,  // the target changes
    AsText, // not allowed: the act is kept as the ordinary text it also is
    Ignore, // allowed but moot: its target is already deleted
};

// `act` and `target` as stored (their createdAt the server's time, not the
// sender's clock, so that no clock set ahead widens the window).
[[nodiscard]] ActVerdict judgeAct(const LocalMessage& act, const crypto::MessageAct& what,
                                  const LocalMessage& target);

// The target with the act's text and mentions, marked edited; its reply stays.
[[nodiscard]] LocalMessage withEdit(LocalMessage target, const LocalMessage& act);
// The target with nothing left of its text or document, marked deleted.
[[nodiscard]] LocalMessage withDeletion(LocalMessage target);

} // namespace tw::storage
