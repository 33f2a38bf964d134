#pragma once

// The content of a message before sealing and after opening, tagged by "t".

#include "crypto/json.h"

#include <cstdint>
#include <string>
#include <variant>

namespace tw::crypto {

struct TextPayload {
    std::string text;
    std::string sentAt;
    friend bool operator==(const TextPayload&, const TextPayload&) = default;
};

// Announces a document offered peer to peer.
struct FilePayload {
    std::string fileId;
    std::string name;
    std::int64_t size = 0;
    std::string mime;
    std::string sha256;
    std::string key; // base64 of the 32-byte transfer key
    std::string sentAt;
    friend bool operator==(const FilePayload&, const FilePayload&) = default;
};

// Announces a share of history offered to one member's devices.
struct HistoryPayload {
    std::string transferId;
    std::string from;
    std::string to;
    std::int64_t count = 0;
    std::string key;
    std::string sha256;
    std::int64_t size = 0;
    std::string sentAt;
    friend bool operator==(const HistoryPayload&, const HistoryPayload&) = default;
};

// Made locally in place of a message that could not be opened; never sent.
struct NoticePayload {
    std::string text;
    std::string sentAt;
    friend bool operator==(const NoticePayload&, const NoticePayload&) = default;
};

// A payload of a kind this version does not know: kept as it came, shown as nothing.
struct OtherPayload {
    Json json;
    friend bool operator==(const OtherPayload&, const OtherPayload&) = default;
};

class PlainPayload {
public:
    using Variant =
        std::variant<TextPayload, FilePayload, HistoryPayload, NoticePayload, OtherPayload>;

    PlainPayload(TextPayload p)
        : m_value(std::move(p)) {}
    PlainPayload(FilePayload p)
        : m_value(std::move(p)) {}
    PlainPayload(HistoryPayload p)
        : m_value(std::move(p)) {}
    PlainPayload(NoticePayload p)
        : m_value(std::move(p)) {}
    PlainPayload(OtherPayload p)
        : m_value(std::move(p)) {}

    // The tag: "text", "file", "history", "notice", or whatever an unknown payload carried.
    [[nodiscard]] std::string type() const;
    [[nodiscard]] std::string sentAt() const;

    template <typename T>
    [[nodiscard]] const T* get() const {
        return std::get_if<T>(&m_value);
    }
    [[nodiscard]] const Variant& value() const { return m_value; }

    [[nodiscard]] Json toJson() const;
    // Throws tw::Error when a known kind has a missing or wrong-typed field.
    [[nodiscard]] static PlainPayload fromJson(const Json& json);
    friend bool operator==(const PlainPayload&, const PlainPayload&) = default;

private:
    Variant m_value;
};

} // namespace tw::crypto
