#pragma once

// The content of a message before sealing and after opening. It is kept exactly
// as it came (any JSON value, every field, in its order), so that a newer
// client's fields survive storing and sharing. Readers act on the kinds they
// know, tagged by "t", through typed views in which a missing or wrong-typed
// field reads as absent (empty text, zero).

#include "core/json.h"

#include <cstdint>
#include <optional>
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

class PlainPayload {
public:
    // The canonical forms, fields in their documented order.
    PlainPayload(TextPayload p);
    PlainPayload(const FilePayload& p);
    PlainPayload(const HistoryPayload& p);
    PlainPayload(const NoticePayload& p);
    // Any value, as received.
    explicit PlainPayload(Json value);

    // The "t" text of an object, or the empty text.
    [[nodiscard]] std::string type() const;
    [[nodiscard]] std::string sentAt() const;

    // The typed view when "t" names that kind, or nothing.
    template <typename T>
    [[nodiscard]] std::optional<T> as() const;

    // The value as a JSON document, built on each call.
    [[nodiscard]] Json json() const;
    [[nodiscard]] Json toJson() const { return json(); }
    // The text message in its canonical form, or nothing: lets a writer of many
    // messages skip building a JSON value for each.
    [[nodiscard]] const TextPayload* canonicalText() const {
        return std::get_if<TextPayload>(&m_value);
    }
    // The value as it came, when it is anything but a text in its canonical form.
    [[nodiscard]] const Json* held() const { return std::get_if<Json>(&m_value); }
    // Never fails: whatever came is kept.
    [[nodiscard]] static PlainPayload fromJson(Json json) { return PlainPayload(std::move(json)); }
    // Equal when their JSON documents are equal, however each is held.
    friend bool operator==(const PlainPayload& a, const PlainPayload& b);

private:
    // A text message in its canonical form, the bulk of any history, is held as
    // its two texts, so a listed history builds no JSON value per message; any
    // other value is held as it came.
    std::variant<TextPayload, Json> m_value;
};

template <>
std::optional<TextPayload> PlainPayload::as<TextPayload>() const;
template <>
std::optional<FilePayload> PlainPayload::as<FilePayload>() const;
template <>
std::optional<HistoryPayload> PlainPayload::as<HistoryPayload>() const;
template <>
std::optional<NoticePayload> PlainPayload::as<NoticePayload>() const;

} // namespace tw::crypto
