/*
 * Keeps a message's content in one of two forms and turns each back into JSON or a typed view. The
 * constructor taking a Json decides the form once, through isCanonicalText; the other constructors
 * already know theirs. Readers ask canonicalText() first and turn to the JSON alternative only
 * when it gives null. The views are copies, so changing one leaves the payload as it was.
 */
#include "crypto/plain_payload.h"

namespace tw::crypto {

namespace {

// Lenient reads for the typed views: a wrong type is no value.
std::string textOf(const Json& object, const char* field) {
    const auto it = object.find(field);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fraction such as 1.5 or a text such as "12" reads as 0, exactly like a missing field, so a
// caller cannot tell these from a real zero.
std::int64_t integerOf(const Json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
    }
    return 0;
}

// The type tests come before the reads that rely on them: an array, a bare number or {"t":7} is
// simply of no kind.
bool isKind(const Json& value, std::string_view kind) {
    if (!value.is_object()) {
        return false;
    }
    const auto it = value.find("t");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

// {"t":"text","text":…,"sentAt":…}, in that order and nothing else: the form a
// TextPayload is written in.
bool isCanonicalText(const Json& value) {
    // The count matters twice: a fourth field would be lost in a TextPayload, and the loop below
    // may index only three keys.
    if (!value.is_object() || value.size() != 3) {
        return false;
    }
    constexpr std::string_view kKeys[] = {"t", "text", "sentAt"};
    std::size_t i = 0;
    // Order is part of the test because json() rebuilds the fields in one fixed order.
    // {"text":…,"t":"text","sentAt":…} therefore stays JSON, or its own order would be lost.
    for (auto field = value.begin(); field != value.end(); ++field, ++i) {
        if (field.key() != kKeys[i] || !field->is_string()) {
            return false;
        }
    }
    // The loop has shown that the first field is "t" and holds a text, so only its content is left
    // to compare.
    return value.front().get_ref<const std::string&>() == "text";
}

} // namespace

PlainPayload::PlainPayload(Json value) {
    if (isCanonicalText(value)) {
        // The two strings are moved out of value, which is dropped afterwards. This must stay
        // behind the test, since it empties the fields.
        m_value = TextPayload{std::move(value["text"].get_ref<std::string&>()),
                              std::move(value["sentAt"].get_ref<std::string&>())};
    } else {
        m_value = std::move(value);
    }
}

PlainPayload::PlainPayload(TextPayload p)
    : m_value(std::move(p)) {}

PlainPayload::PlainPayload(const FilePayload& p)
    : m_value(Json{{"t", "file"},
                   {"fileId", p.fileId},
                   {"name", p.name},
                   {"size", p.size},
                   {"mime", p.mime},
                   {"sha256", p.sha256},
                   {"key", p.key},
                   {"sentAt", p.sentAt}}) {}

PlainPayload::PlainPayload(const HistoryPayload& p)
    : m_value(Json{{"t", "history"},
                   {"transferId", p.transferId},
                   {"from", p.from},
                   {"to", p.to},
                   {"count", p.count},
                   {"key", p.key},
                   {"sha256", p.sha256},
                   {"size", p.size},
                   {"sentAt", p.sentAt}}) {}

// A notice has the same two texts as a text message and differs only in "t", so it is held as JSON
// and canonicalText() gives null for it.
PlainPayload::PlainPayload(const NoticePayload& p)
    : m_value(Json{{"t", "notice"}, {"text", p.text}, {"sentAt", p.sentAt}}) {}

Json PlainPayload::json() const {
    if (const TextPayload* text = canonicalText()) {
        return Json{{"t", "text"}, {"text", text->text}, {"sentAt", text->sentAt}};
    }
    return std::get<Json>(m_value);
}

// Two payloads of the same form compare directly; only a mixed pair pays for building a document.
bool operator==(const PlainPayload& a, const PlainPayload& b) {
    const TextPayload* left = a.canonicalText();
    const TextPayload* right = b.canonicalText();
    if (left && right) {
        return *left == *right;
    }
    if (!left && !right) {
        return std::get<Json>(a.m_value) == std::get<Json>(b.m_value);
    }
    return a.json() == b.json();
}

std::string PlainPayload::type() const {
    if (canonicalText()) {
        return "text";
    }
    const Json& value = std::get<Json>(m_value);
    // A payload may be any JSON value, even a bare array, hence the object test before a field is
    // looked up.
    return value.is_object() ? textOf(value, "t") : std::string();
}

std::string PlainPayload::sentAt() const {
    if (const TextPayload* text = canonicalText()) {
        return text->sentAt;
    }
    const Json& value = std::get<Json>(m_value);
    return value.is_object() ? textOf(value, "sentAt") : std::string();
}

template <>
std::optional<TextPayload> PlainPayload::as<TextPayload>() const {
    if (const TextPayload* text = canonicalText()) {
        return *text;
    }
    // A text message outside the canonical form: {"t":"text","text":"hi","extra":1} gives "hi"
    // with an empty sentAt. The view has no place for "extra", but json() still returns it.
    const Json& value = std::get<Json>(m_value);
    if (!isKind(value, "text")) {
        return std::nullopt;
    }
    return TextPayload{textOf(value, "text"), textOf(value, "sentAt")};
}

template <>
std::optional<FilePayload> PlainPayload::as<FilePayload>() const {
    // get_if rather than get, because the payload may hold a TextPayload here; the null pointer
    // then means it is no file.
    const Json* held = std::get_if<Json>(&m_value);
    if (!held || !isKind(*held, "file")) {
        return std::nullopt;
    }
    // Values go in by position and most are strings, so swapping two of them would still compile.
    // Keep this list in step with the members of FilePayload.
    return FilePayload{textOf(*held, "fileId"), textOf(*held, "name"),   integerOf(*held, "size"),
                       textOf(*held, "mime"),   textOf(*held, "sha256"), textOf(*held, "key"),
                       textOf(*held, "sentAt")};
}

template <>
std::optional<HistoryPayload> PlainPayload::as<HistoryPayload>() const {
    const Json* held = std::get_if<Json>(&m_value);
    if (!held || !isKind(*held, "history")) {
        return std::nullopt;
    }
    // Also by position: count is fourth and size seventh, both integers that could be exchanged
    // unnoticed.
    return HistoryPayload{textOf(*held, "transferId"), textOf(*held, "from"),
                          textOf(*held, "to"),         integerOf(*held, "count"),
                          textOf(*held, "key"),        textOf(*held, "sha256"),
                          integerOf(*held, "size"),    textOf(*held, "sentAt")};
}

template <>
std::optional<NoticePayload> PlainPayload::as<NoticePayload>() const {
    const Json* held = std::get_if<Json>(&m_value);
    if (!held || !isKind(*held, "notice")) {
        return std::nullopt;
    }
    return NoticePayload{textOf(*held, "text"), textOf(*held, "sentAt")};
}

} // namespace tw::crypto
