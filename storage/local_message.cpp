/*
 * Turns local messages into JSON records and back, driven by the shared text and flag tables.
 * toJson() writes the stored record and toListedJson() adds the reactions to it. Both readers
 * check the same fields, one copying from the value and the other moving out of it.
 */
#include "storage/local_message.h"

#include "core/error.h"
#include "crypto/encoding.h"

namespace tw::storage {

// Depends only on the message id and the sending device, hence the same result each time: id "m1"
// becomes "m1~" followed by 16 hex digits, 19 characters in all.
std::string divertedId(const LocalMessage& message) {
    return message.id + "~" +
           crypto::sha256Hex(QByteArrayView(message.senderDeviceId)).substr(0, 16);
}

namespace {

// The text of a field, moved out; a missing or wrong field fails as the copying reader does.
std::string takeString(Json& object, std::string_view field) {
    const auto it = object.find(field);
    if (it == object.end() || !it->is_string()) {
        return json::requireString(object, field);
    }
    // The field stays in the object with its text moved out, so iterators the caller holds remain
    // valid.
    return std::move(it->get_ref<std::string&>());
}

// Reactions of a listed record: each well formed one, the rest left out.
std::vector<Reaction> readReactions(const Json& json) {
    std::vector<Reaction> reactions;
    const auto list = json.find("reactions");
    if (list == json.end() || !list->is_array()) {
        return reactions;
    }
    for (const Json& item : *list) {
        const auto text = [&item](const char* name) {
            const auto it = item.find(name);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (!item.is_object()) {
            continue;
        }
        // An absent or non-string field reads as empty text. An item with only userId "u1" is
        // dropped for want of an emoji, while one lacking just userName is kept with an empty
        // name.
        Reaction reaction{text("userId"), text("userName"), text("emoji")};
        if (!reaction.userId.empty() && !reaction.emoji.empty()) {
            reactions.push_back(std::move(reaction));
        }
    }
    return reactions;
}

} // namespace

Json LocalMessage::toListedJson() const {
    Json json = toJson();
    if (!reactions.empty()) {
        Json list = Json::array();
        for (const Reaction& reaction : reactions) {
            list.push_back(Json{{"userId", reaction.userId},
                                {"userName", reaction.userName},
                                {"emoji", reaction.emoji}});
        }
        json["reactions"] = std::move(list);
    }
    return json;
}

Json LocalMessage::toJson() const {
    Json json = Json::object();
    // Indexes 0 to 4 go here, and index 5, "createdAt", follows the payload.
    for (std::size_t i = 0; i < kTextsBeforePayload; ++i) {
        json[kLocalMessageTexts[i].name] = this->*kLocalMessageTexts[i].member;
    }
    json["mine"] = mine;
    json["plain"] = plain.toJson();
    for (std::size_t i = kTextsBeforePayload; i < kLocalMessageTexts.size(); ++i) {
        json[kLocalMessageTexts[i].name] = this->*kLocalMessageTexts[i].member;
    }
    for (const LocalMessageFlag& flag : kLocalMessageFlags) {
        // "mine" is required and already written above, so it is skipped here; an edited message
        // gains "edited": true, an unedited one gains nothing.
        if (!flag.required && this->*flag.member) {
            json[flag.name] = true;
        }
    }
    return json;
}

LocalMessage LocalMessage::fromJson(const Json& json) {
    json::requireObject(json, "LocalMessage");
    // The payload is any value, null included, and is kept as it is.
    const auto plain = json.find("plain");
    if (plain == json.end()) {
        throw Error("Donnée invalide : champ « plain » absent");
    }
    LocalMessage message;
    for (const LocalMessageText& text : kLocalMessageTexts) {
        message.*text.member = json::requireString(json, text.name);
    }
    // An absent optional flag reads as false, which matches the writer leaving false ones out.
    for (const LocalMessageFlag& flag : kLocalMessageFlags) {
        message.*flag.member = flag.required ? json::requireBool(json, flag.name)
                                             : json::optionalBool(json, flag.name).value_or(false);
    }
    message.plain = crypto::PlainPayload(*plain);
    message.reactions = readReactions(json);
    return message;
}

LocalMessage LocalMessage::fromJson(Json&& json) {
    json::requireObject(json, "LocalMessage");
    const auto plain = json.find("plain");
    if (plain == json.end()) {
        throw Error("Donnée invalide : champ « plain » absent");
    }
    LocalMessage message;
    // Every check happens before anything is moved that a later failure would need.
    for (const LocalMessageFlag& flag : kLocalMessageFlags) {
        message.*flag.member = flag.required ? json::requireBool(json, flag.name)
                                             : json::optionalBool(json, flag.name).value_or(false);
    }
    // A throw here can come after earlier texts were moved out, so the caller must not use the
    // value again.
    for (const LocalMessageText& text : kLocalMessageTexts) {
        message.*text.member = takeString(json, text.name);
    }
    message.reactions = readReactions(json);
    // Moved last, through the iterator found at the start; nothing in between adds or removes a
    // field.
    message.plain = crypto::PlainPayload(std::move(*plain));
    return message;
}

} // namespace tw::storage
