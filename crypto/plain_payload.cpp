#include "crypto/plain_payload.h"

namespace tw::crypto {

namespace {

// Lenient reads for the typed views: a wrong type is no value.
std::string textOf(const Json& object, const char* field) {
    const auto it = object.find(field);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

bool isKind(const Json& value, std::string_view kind) {
    if (!value.is_object()) {
        return false;
    }
    const auto it = value.find("t");
    return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

} // namespace

PlainPayload::PlainPayload(const TextPayload& p)
    : m_json(Json{{"t", "text"}, {"text", p.text}, {"sentAt", p.sentAt}}) {}

PlainPayload::PlainPayload(const FilePayload& p)
    : m_json(Json{{"t", "file"},
                  {"fileId", p.fileId},
                  {"name", p.name},
                  {"size", p.size},
                  {"mime", p.mime},
                  {"sha256", p.sha256},
                  {"key", p.key},
                  {"sentAt", p.sentAt}}) {}

PlainPayload::PlainPayload(const HistoryPayload& p)
    : m_json(Json{{"t", "history"},
                  {"transferId", p.transferId},
                  {"from", p.from},
                  {"to", p.to},
                  {"count", p.count},
                  {"key", p.key},
                  {"sha256", p.sha256},
                  {"size", p.size},
                  {"sentAt", p.sentAt}}) {}

PlainPayload::PlainPayload(const NoticePayload& p)
    : m_json(Json{{"t", "notice"}, {"text", p.text}, {"sentAt", p.sentAt}}) {}

std::string PlainPayload::type() const {
    return m_json.is_object() ? textOf(m_json, "t") : std::string();
}

std::string PlainPayload::sentAt() const {
    return m_json.is_object() ? textOf(m_json, "sentAt") : std::string();
}

template <>
std::optional<TextPayload> PlainPayload::as<TextPayload>() const {
    if (!isKind(m_json, "text")) {
        return std::nullopt;
    }
    return TextPayload{textOf(m_json, "text"), textOf(m_json, "sentAt")};
}

template <>
std::optional<FilePayload> PlainPayload::as<FilePayload>() const {
    if (!isKind(m_json, "file")) {
        return std::nullopt;
    }
    return FilePayload{textOf(m_json, "fileId"),  textOf(m_json, "name"),
                       integerOf(m_json, "size"), textOf(m_json, "mime"),
                       textOf(m_json, "sha256"),  textOf(m_json, "key"),
                       textOf(m_json, "sentAt")};
}

template <>
std::optional<HistoryPayload> PlainPayload::as<HistoryPayload>() const {
    if (!isKind(m_json, "history")) {
        return std::nullopt;
    }
    return HistoryPayload{textOf(m_json, "transferId"), textOf(m_json, "from"),
                          textOf(m_json, "to"),         integerOf(m_json, "count"),
                          textOf(m_json, "key"),        textOf(m_json, "sha256"),
                          integerOf(m_json, "size"),    textOf(m_json, "sentAt")};
}

template <>
std::optional<NoticePayload> PlainPayload::as<NoticePayload>() const {
    if (!isKind(m_json, "notice")) {
        return std::nullopt;
    }
    return NoticePayload{textOf(m_json, "text"), textOf(m_json, "sentAt")};
}

} // namespace tw::crypto
