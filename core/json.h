#pragma once

// Reading and writing of wire and disk records with nlohmann::ordered_json, so
// fields keep the order in which a record writes them. Readers ignore unknown
// fields and turn a missing required field or a wrong type into a tw::Error.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

using Json = nlohmann::ordered_json;

namespace json {

// The deepest nesting of arrays and objects read from outside (the network, a
// peer, the disk). Copying or comparing a value recurses once per level, so a
// hostile record nested thousands deep would otherwise exhaust the stack.
inline constexpr int kMaxDepth = 64;

// Whether `text` nests arrays and objects deeper than kMaxDepth. Counts brackets
// outside strings only; says nothing of whether the text is valid JSON.
[[nodiscard]] bool nestsTooDeep(std::string_view text);

// Parses a JSON text; throws tw::Error when it is not JSON or nests deeper than
// kMaxDepth.
[[nodiscard]] Json parse(std::string_view text);
// The same, with no exception: a discarded value (`is_discarded()`) for a text
// that is not JSON or nests too deep.
[[nodiscard]] Json parseOrDiscard(std::string_view text);
// Compact JSON text.
[[nodiscard]] std::string dump(const Json& value);

// The object itself, or a tw::Error naming the record when it is not an object.
const Json& requireObject(const Json& value, std::string_view record);

[[nodiscard]] std::string requireString(const Json& object, std::string_view field);
[[nodiscard]] std::optional<std::string> optionalString(const Json& object, std::string_view field);
[[nodiscard]] bool requireBool(const Json& object, std::string_view field);
[[nodiscard]] std::optional<bool> optionalBool(const Json& object, std::string_view field);
[[nodiscard]] std::int64_t requireInteger(const Json& object, std::string_view field);
[[nodiscard]] std::optional<std::int64_t> optionalInteger(const Json& object,
                                                          std::string_view field);
// The value of a field, or null when it is absent or null.
[[nodiscard]] const Json* findField(const Json& object, std::string_view field);
// A field that must be present, of any type (null counts as absent).
[[nodiscard]] const Json& requireField(const Json& object, std::string_view field);

template <typename T>
void putOptional(Json& object, const char* field, const std::optional<T>& value) {
    if (value) {
        object[field] = *value;
    }
}

} // namespace json
} // namespace tw
