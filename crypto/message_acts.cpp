/*
 * Builds and reads text payloads that carry a reply, mentions or an act on an earlier message. The
 * builders start from the same three-field object and append their own fields; readExtras goes the
 * other way and picks those fields out of a held JSON value. Quoted excerpts are shortened both
 * when written and when read, so an overlong one from another device is cut as well. The grapheme
 * helpers work on Qt strings, so their positions count UTF-16 units, not bytes.
 */
#include "crypto/message_acts.h"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

namespace tw::crypto {

namespace {

// A reaction is one character: a few code points at most, even for the longest
// emoji sequences (a family of four with skin tones is under 50 bytes).
constexpr std::size_t kMaxReactionBytes = 64;

// Null stands for both an absent field and one that is not a text. The pointer leads into
// `object`, so it must not outlive that value or a change to it.
const std::string* textField(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Json textObject(std::string text, std::string sentAt) {
    return Json{{"t", "text"}, {"text", std::move(text)}, {"sentAt", std::move(sentAt)}};
}

void putMentions(Json& object, const std::vector<std::string>& mentions) {
    if (!mentions.empty()) {
        object["mentions"] = mentions;
    }
}

} // namespace

TextExtras readExtras(const PlainPayload& plain) {
    TextExtras extras;
    const Json* held = plain.held();
    // A message held in its canonical form has no JSON value, hence no extras, and returns here at
    // once.
    if (!held || !held->is_object() || plain.type() != "text") {
        return extras;
    }
    if (const auto reply = held->find("replyTo"); reply != held->end() && reply->is_object()) {
        // Without a usable id the whole reply is dropped, since it would point at nothing; a
        // missing sender or excerpt merely reads as empty.
        const std::string* id = textField(*reply, "id");
        if (id && !id->empty()) {
            const std::string* sender = textField(*reply, "senderUserId");
            const std::string* excerpt = textField(*reply, "excerpt");
            extras.replyTo = ReplyTo{*id, sender ? *sender : std::string(),
                                     excerpt ? excerptOf(*excerpt) : std::string()};
        }
    }
    // At most one act comes out, tried in the order edits, deletes, reactTo: a payload with both
    // "edits" and "deletes" is an edit. An empty id counts as absent and lets the next field have
    // its turn.
    if (const std::string* id = textField(*held, "edits"); id && !id->empty()) {
        extras.act = MessageAct{ActKind::Edit, *id, false};
    } else if (const std::string* gone = textField(*held, "deletes"); gone && !gone->empty()) {
        extras.act = MessageAct{ActKind::Delete, *gone, false};
    } else if (const std::string* target = textField(*held, "reactTo");
               target && !target->empty()) {
        // Only the boolean true takes a reaction back; "remove": 1 still adds one.
        const auto remove = held->find("remove");
        extras.act =
            MessageAct{ActKind::Reaction, *target,
                       remove != held->end() && remove->is_boolean() && remove->get<bool>()};
    }
    if (const auto mentions = held->find("mentions");
        mentions != held->end() && mentions->is_array()) {
        for (const Json& id : *mentions) {
            if (id.is_string() && !id.get_ref<const std::string&>().empty()) {
                extras.mentions.push_back(id.get<std::string>());
            }
        }
    }
    return extras;
}

PlainPayload textWithExtras(std::string text, std::string sentAt,
                            const std::optional<ReplyTo>& replyTo,
                            const std::vector<std::string>& mentions) {
    if (!replyTo && mentions.empty()) {
        return PlainPayload(TextPayload{std::move(text), std::move(sentAt)});
    }
    Json object = textObject(std::move(text), std::move(sentAt));
    if (replyTo) {
        object["replyTo"] = Json{{"id", replyTo->id},
                                 {"senderUserId", replyTo->senderUserId},
                                 {"excerpt", excerptOf(replyTo->excerpt)}};
    }
    putMentions(object, mentions);
    return PlainPayload(std::move(object));
}

PlainPayload editPayload(const std::string& targetId, std::string text, std::string sentAt,
                         const std::vector<std::string>& mentions) {
    Json object = textObject(std::move(text), std::move(sentAt));
    object["edits"] = targetId;
    putMentions(object, mentions);
    return PlainPayload(std::move(object));
}

PlainPayload deletePayload(const std::string& targetId, std::string sentAt) {
    Json object = textObject(std::string(kDeletedFallbackText), std::move(sentAt));
    object["deletes"] = targetId;
    return PlainPayload(std::move(object));
}

PlainPayload reactionPayload(const std::string& targetId, std::string emoji, std::string sentAt,
                             bool remove) {
    Json object = textObject(std::move(emoji), std::move(sentAt));
    object["reactTo"] = targetId;
    // The field is written only when true, and readExtras takes its absence as false.
    if (remove) {
        object["remove"] = true;
    }
    return PlainPayload(std::move(object));
}

std::string excerptOf(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (whole.size() <= static_cast<qsizetype>(kExcerptMaxCharacters)) {
        return whole.toStdString(); // invalid UTF-8 comes back repaired, as everywhere else
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    // The limit may fall inside a character. If a surrogate pair occupies units 199 and 200,
    // position 200 is no boundary and the cut steps back to 199. A single cluster longer than the
    // limit leaves a cut of 0 and so an empty excerpt.
    graphemes.setPosition(static_cast<qsizetype>(kExcerptMaxCharacters));
    const qsizetype cut =
        graphemes.isAtBoundary() ? graphemes.position() : graphemes.toPreviousBoundary();
    return whole.left(cut > 0 ? cut : 0).toStdString();
}

bool isOneGrapheme(std::string_view text) {
    if (text.empty() || text.size() > kMaxReactionBytes) {
        return false;
    }
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Decoding turns an invalid byte into U+FFFD, which takes three bytes when encoded again, so a
    // lone bad byte comes back as three and the sizes differ.
    if (value.toUtf8().size() != static_cast<qsizetype>(text.size())) {
        return false; // not UTF-8
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    // The first boundary after the start has to be the end: "ab" stops at 1 of 2 and is refused.
    if (graphemes.toNextBoundary() != value.size()) {
        return false;
    }
    // Taken as a whole code point, because the first UTF-16 unit of most emoji is half a surrogate
    // pair and has no useful category. There is one to take: the text is not empty and kept its
    // size above.
    const char32_t first = value.toUcs4().front();
    return !QChar::isSpace(first) && QChar::category(first) != QChar::Other_Control &&
           QChar::category(first) != QChar::Other_Format;
}

} // namespace tw::crypto
