#include "storage/record_reader.h"

#include <new>
#include <simdjson.h>

namespace tw::storage {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The payload as nlohmann would have read it from the same text: objects keep
// their order (a repeated key keeps its first place and its last value),
// integers stay integers. Numbers simdjson cannot hold in 64 bits fail the parse,
// and the general reader takes the record.
bool toJson(element value, Json& out) {
    switch (value.type()) {
    case element_type::OBJECT: {
        out = Json::object();
        const simdjson::dom::object object = value.get_object().value_unsafe();
        out.get_ref<Json::object_t&>().reserve(object.size()); // one allocation for its fields
        for (const auto field : object) {
            if (!toJson(field.value, out[std::string(field.key)])) {
                return false;
            }
        }
        return true;
    }
    case element_type::ARRAY: {
        out = Json::array();
        const simdjson::dom::array array = value.get_array().value_unsafe();
        out.get_ref<Json::array_t&>().reserve(array.size());
        for (const element item : array) {
            if (!toJson(item, out.emplace_back())) {
                return false;
            }
        }
        return true;
    }
    case element_type::STRING:
        out = std::string(value.get_string().value_unsafe());
        return true;
    case element_type::INT64:
        out = value.get_int64().value_unsafe();
        return true;
    case element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case element_type::DOUBLE:
        out = value.get_double().value_unsafe();
        return true;
    case element_type::BOOL:
        out = value.get_bool().value_unsafe();
        return true;
    case element_type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
}

// The text message's canonical form, {"t":"text","text":…,"sentAt":…} in that
// order and nothing else, read as its two texts.
std::optional<crypto::TextPayload> canonicalText(element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) || object.size() != 3) {
        return std::nullopt;
    }
    std::string_view texts[3];
    constexpr std::string_view kKeys[3] = {"t", "text", "sentAt"};
    std::size_t i = 0;
    for (const auto field : object) {
        if (field.key != kKeys[i] || field.value.get_string().get(texts[i])) {
            return std::nullopt;
        }
        ++i;
    }
    if (texts[0] != "text") {
        return std::nullopt;
    }
    return crypto::TextPayload{std::string(texts[1]), std::string(texts[2])};
}

} // namespace

struct RecordReader::Parser {
    simdjson::dom::parser parser;
};

RecordReader::RecordReader()
    : m_parser(std::make_unique<Parser>()) {
    // simdjson counts levels as json::parse does: a record nested deeper is left
    // to the general reader, which refuses it. The capacity grows on demand.
    constexpr std::size_t kInitialCapacity = 4096;
    if (m_parser->parser.allocate(kInitialCapacity, json::kMaxDepth) != simdjson::SUCCESS) {
        throw std::bad_alloc();
    }
}

RecordReader::~RecordReader() = default;

std::size_t RecordReader::padding() {
    return simdjson::SIMDJSON_PADDING;
}

std::optional<LocalMessage> RecordReader::read(std::string_view text) {
    element record;
    simdjson::dom::object fields;
    if (m_parser->parser.parse(text.data(), text.size(), false).get(record) ||
        record.get_object().get(fields)) {
        return std::nullopt;
    }
    LocalMessage message;
    // Each field once, as written; anything else (a repeated or missing field, a
    // wrong type) is left to the general reader. One bit per text, per flag, and
    // one for the payload.
    constexpr unsigned kPlain = 1U << (kLocalMessageTexts.size() + kLocalMessageFlags.size());
    constexpr unsigned kRequired = [] {
        unsigned bits = kPlain;
        for (std::size_t i = 0; i < kLocalMessageTexts.size(); ++i) {
            bits |= 1U << i;
        }
        for (std::size_t i = 0; i < kLocalMessageFlags.size(); ++i) {
            if (kLocalMessageFlags[i].required) {
                bits |= 1U << (kLocalMessageTexts.size() + i);
            }
        }
        return bits;
    }();
    unsigned seen = 0;
    const auto take = [&seen](unsigned bit, bool ok) {
        if (!ok || (seen & bit) != 0) {
            return false;
        }
        seen |= bit;
        return true;
    };
    for (const auto field : fields) {
        const std::string_view key = field.key;
        bool known = false;
        bool ok = true;
        for (std::size_t i = 0; i < kLocalMessageTexts.size() && !known; ++i) {
            if (key == kLocalMessageTexts[i].name) {
                known = true;
                std::string_view view;
                ok = !field.value.get_string().get(view);
                if (ok) {
                    (message.*kLocalMessageTexts[i].member).assign(view);
                }
                ok = take(1U << i, ok);
            }
        }
        for (std::size_t i = 0; i < kLocalMessageFlags.size() && !known; ++i) {
            if (key == kLocalMessageFlags[i].name) {
                known = true;
                ok = take(1U << (kLocalMessageTexts.size() + i),
                          !field.value.get_bool().get(message.*kLocalMessageFlags[i].member));
            }
        }
        if (!known && key == "plain") {
            known = true;
            if (auto text = canonicalText(field.value)) {
                message.plain = std::move(*text);
            } else {
                Json payload;
                ok = toJson(field.value, payload);
                message.plain = crypto::PlainPayload(std::move(payload));
            }
            ok = take(kPlain, ok);
        }
        if (!ok) {
            return std::nullopt;
        }
        // Unknown fields are ignored, as everywhere.
    }
    if ((seen & kRequired) != kRequired) {
        return std::nullopt;
    }
    return message;
}

} // namespace tw::storage
