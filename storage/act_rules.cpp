/*
 * Decides what an act may do to its target, and builds the edited or deleted form of a message.
 * `judgeAct` changes nothing itself; the two builders trust that it answered `Apply` and check
 * nothing again.
 */
#include "storage/act_rules.h"

#include "core/time_stamp.h"

namespace tw::storage {

namespace {

bool withinWindow(const LocalMessage& act, const LocalMessage& target) {
    const QDateTime actAt = parseIsoTime(act.createdAt);
    const QDateTime targetAt = parseIsoTime(target.createdAt);
    // The validity checks matter because `msecsTo` gives 0 for an invalid date, which would pass
    // as within the window. The limit itself is included.
    return actAt.isValid() && targetAt.isValid() && targetAt.msecsTo(actAt) <= kActWindowMs;
}

} // namespace

ActVerdict judgeAct(const LocalMessage& act, const crypto::MessageAct& what,
                    const LocalMessage& target) {
    if (act.groupId != target.groupId || target.localNotice || act.id == target.id) {
        return ActVerdict::AsText;
    }
    const std::string type = target.plain.type();
    switch (what.kind) {
    case crypto::ActKind::None:
        return ActVerdict::AsText;
    case crypto::ActKind::Reaction: {
        const auto emoji = act.plain.as<crypto::TextPayload>();
        if (!emoji || !crypto::isOneGrapheme(emoji->text)) {
            return ActVerdict::AsText;
        }
        // Reactions are settled here, before the checks on sender and time, so another user may
        // react, and at any age of the message.
        return target.deleted ? ActVerdict::Ignore : ActVerdict::Apply;
    }
    case crypto::ActKind::Edit:
    case crypto::ActKind::Delete:
        break;
    }
    if (act.senderUserId != target.senderUserId || !withinWindow(act, target)) {
        return ActVerdict::AsText;
    }
    // Must come before the type check: a deleted message carries a text payload, and an edit would
    // otherwise bring it back to life.
    if (target.deleted) {
        return ActVerdict::Ignore;
    }
    const bool editable = type == "text";
    const bool deletable = editable || type == "file";
    if (what.kind == crypto::ActKind::Edit ? !editable : !deletable) {
        return ActVerdict::AsText;
    }
    return ActVerdict::Apply;
}

LocalMessage withEdit(LocalMessage target, const LocalMessage& act) {
    // Starting from the target's own JSON keeps the fields that an edit does not touch.
    Json plain = target.plain.json();
    const auto text = act.plain.as<crypto::TextPayload>();
    plain["text"] = text ? text->text : std::string();
    const std::vector<std::string> mentions = crypto::readExtras(act.plain).mentions;
    // The mentions are those of the new text alone, so old ones are removed and not merged.
    if (mentions.empty()) {
        plain.erase("mentions");
    } else {
        plain["mentions"] = mentions;
    }
    target.plain = crypto::PlainPayload(std::move(plain));
    target.edited = true;
    return target;
}

LocalMessage withDeletion(LocalMessage target) {
    // The new payload is built in full before the assignment, so the original sending time is
    // carried over from the old one.
    target.plain = crypto::PlainPayload(
        crypto::TextPayload{std::string(crypto::kDeletedFallbackText), target.plain.sentAt()});
    target.deleted = true;
    target.edited = false;
    target.reactions.clear();
    return target;
}

} // namespace tw::storage
