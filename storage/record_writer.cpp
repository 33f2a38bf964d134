/*
 * Builds a record's JSON by appending to one string in a fixed order: the texts before the
 * payload, `mine`, `plain`, the remaining texts, then the optional flags that are set. String
 * values pass through appendString, and its first false return stops the writing. recordText then
 * drops the partial string and serialises the whole message through toJson instead.
 */
#include "storage/record_writer.h"

#include <simdjson.h>

namespace tw::storage {

namespace {

// A JSON string as the general writer escapes it; false for text that is not
// UTF-8, which the general writer repairs its own way.
bool appendString(std::string& out, const std::string& text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        return false;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return true;
}

} // namespace

std::string recordText(const LocalMessage& message) {
    std::string out;
    out.reserve(160 + message.id.size() + message.senderName.size() + 2 * message.groupId.size());
    const auto field = [&out](std::string_view name, const std::string& value) {
        // An empty `out` marks the first field, which opens the object; later ones start with a
        // comma.
        out += out.empty() ? "{\"" : ",\"";
        out += name;
        out += "\":";
        return appendString(out, value);
    };
    bool ok = true;
    for (std::size_t i = 0; ok && i < kTextsBeforePayload; ++i) {
        ok = field(kLocalMessageTexts[i].name, message.*kLocalMessageTexts[i].member);
    }
    if (ok) {
        // Written whether true or false, unlike the optional flags at the end, which appear only
        // when true.
        out += message.mine ? ",\"mine\":true,\"plain\":" : ",\"mine\":false,\"plain\":";
        if (const crypto::TextPayload* text = message.plain.canonicalText()) {
            // `+=` yields `out` itself, so each key is in place before its value is appended, and
            // && keeps text ahead of sentAt.
            ok = appendString(out += "{\"t\":\"text\",\"text\":", text->text) &&
                 appendString(out += ",\"sentAt\":", text->sentAt);
            out += '}';
        } else {
            out += json::dump(message.plain.json()); // any value, as it came
        }
    }
    for (std::size_t i = kTextsBeforePayload; ok && i < kLocalMessageTexts.size(); ++i) {
        ok = field(kLocalMessageTexts[i].name, message.*kLocalMessageTexts[i].member);
    }
    if (!ok) {
        return json::dump(message.toJson());
    }
    for (const LocalMessageFlag& flag : kLocalMessageFlags) {
        if (!flag.required && message.*flag.member) {
            out += ",\"";
            out += flag.name;
            out += "\":true";
        }
    }
    out += '}';
    return out;
}

} // namespace tw::storage
