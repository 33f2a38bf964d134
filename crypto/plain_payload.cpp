#include "crypto/plain_payload.h"

#include "crypto/error.h"

namespace tw::crypto {

using json::requireInteger;
using json::requireString;

namespace {

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>; // clang 14 lacks aggregate deduction

} // namespace

std::string PlainPayload::type() const {
    return std::visit(Overloaded{[](const TextPayload&) { return std::string("text"); },
                                 [](const FilePayload&) { return std::string("file"); },
                                 [](const HistoryPayload&) { return std::string("history"); },
                                 [](const NoticePayload&) { return std::string("notice"); },
                                 [](const OtherPayload& p) {
                                     const auto it = p.json.find("t");
                                     return it != p.json.end() && it->is_string()
                                                ? it->get<std::string>()
                                                : std::string();
                                 }},
                      m_value);
}

std::string PlainPayload::sentAt() const {
    return std::visit(Overloaded{[](const OtherPayload& p) {
                                     const auto it = p.json.find("sentAt");
                                     return it != p.json.end() && it->is_string()
                                                ? it->get<std::string>()
                                                : std::string();
                                 },
                                 [](const auto& p) { return p.sentAt; }},
                      m_value);
}

Json PlainPayload::toJson() const {
    return std::visit(
        Overloaded{[](const TextPayload& p) {
                       return Json{{"t", "text"}, {"text", p.text}, {"sentAt", p.sentAt}};
                   },
                   [](const FilePayload& p) {
                       return Json{{"t", "file"},    {"fileId", p.fileId}, {"name", p.name},
                                   {"size", p.size}, {"mime", p.mime},     {"sha256", p.sha256},
                                   {"key", p.key},   {"sentAt", p.sentAt}};
                   },
                   [](const HistoryPayload& p) {
                       return Json{{"t", "history"},     {"transferId", p.transferId},
                                   {"from", p.from},     {"to", p.to},
                                   {"count", p.count},   {"key", p.key},
                                   {"sha256", p.sha256}, {"size", p.size},
                                   {"sentAt", p.sentAt}};
                   },
                   [](const NoticePayload& p) {
                       return Json{{"t", "notice"}, {"text", p.text}, {"sentAt", p.sentAt}};
                   },
                   [](const OtherPayload& p) { return p.json; }},
        m_value);
}

PlainPayload PlainPayload::fromJson(const Json& json) {
    json::requireObject(json, "PlainPayload");
    const auto t = json::optionalString(json, "t").value_or(std::string());
    if (t == "text") {
        return TextPayload{requireString(json, "text"), requireString(json, "sentAt")};
    }
    if (t == "file") {
        return FilePayload{requireString(json, "fileId"), requireString(json, "name"),
                           requireInteger(json, "size"),  requireString(json, "mime"),
                           requireString(json, "sha256"), requireString(json, "key"),
                           requireString(json, "sentAt")};
    }
    if (t == "history") {
        return HistoryPayload{requireString(json, "transferId"), requireString(json, "from"),
                              requireString(json, "to"),         requireInteger(json, "count"),
                              requireString(json, "key"),        requireString(json, "sha256"),
                              requireInteger(json, "size"),      requireString(json, "sentAt")};
    }
    if (t == "notice") {
        return NoticePayload{requireString(json, "text"), requireString(json, "sentAt")};
    }
    return OtherPayload{json};
}

} // namespace tw::crypto
