/*
 * Turns JSON text into values and back, and reads typed fields out of objects. Incoming text is
 * scanned for nesting before the parser sees it. Field readers share one lookup that treats null
 * as absent; the optional variants check the type, and the required ones build on them or on the
 * lookup and refuse absence. Failures surface as Error with a French text, except in
 * parseOrDiscard, which reports them through the returned value.
 */
#include "core/json.h"

#include "core/error.h"

#include <cmath>

namespace tw::json {

namespace {

[[noreturn]] void missing(std::string_view field) {
    throw Error("Donnée invalide : champ « " + std::string(field) + " » absent");
}

[[noreturn]] void wrongType(std::string_view field, std::string_view expected) {
    throw Error("Donnée invalide : champ « " + std::string(field) +
                " » : " + std::string(expected) + " attendu");
}

// Absent and null both mean "no value": fields without a value are left out on
// the wire, and a null sent by someone else is read the same way.
const Json* find(const Json& object, std::string_view field) {
    // On a value that is not an object, find() yields end(), so the field simply reads as absent.
    // The pointer returned below aims into `object` and holds only while that object lives
    // unchanged.
    const auto it = object.find(field);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

} // namespace

bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so in "a\"[" the escaped quote does
            // not end the string and the bracket is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes and the 65th returns at once, without reading the rest.
            if (++depth > kMaxDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json parse(std::string_view text) {
    if (nestsTooDeep(text)) {
        throw Error("Donnée invalide : JSON trop imbriqué");
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        throw Error("Donnée invalide : JSON illisible");
    }
}

Json parseOrDiscard(std::string_view text) {
    if (nestsTooDeep(text)) {
        return Json(Json::value_t::discarded);
    }
    // The null is an unused parser callback; false makes a syntax error come back as a discarded
    // value instead of an exception.
    return Json::parse(text, nullptr, false);
}

std::string dump(const Json& value) {
    // Invalid UTF-8 in a text is replaced, never a reason to fail on output.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json& requireObject(const Json& value, std::string_view record) {
    if (!value.is_object()) {
        throw Error("Donnée invalide : " + std::string(record) + " attendu comme objet JSON");
    }
    return value;
}

const Json* findField(const Json& object, std::string_view field) {
    return find(object, field);
}

const Json& requireField(const Json& object, std::string_view field) {
    const Json* value = find(object, field);
    if (!value) {
        missing(field);
    }
    return *value;
}

std::optional<std::string> optionalString(const Json& object, std::string_view field) {
    const Json* value = find(object, field);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(field, "texte");
    }
    return value->get<std::string>();
}

std::string requireString(const Json& object, std::string_view field) {
    auto value = optionalString(object, field);
    if (!value) {
        missing(field);
    }
    return std::move(*value);
}

std::optional<bool> optionalBool(const Json& object, std::string_view field) {
    const Json* value = find(object, field);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongType(field, "booléen");
    }
    return value->get<bool>();
}

bool requireBool(const Json& object, std::string_view field) {
    const auto value = optionalBool(object, field);
    // Tests whether a value is present, not what it is: a field holding false passes and is
    // returned as false.
    if (!value) {
        missing(field);
    }
    return *value;
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view field) {
    const Json* value = find(object, field);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // The parser stores non-negative integers as unsigned. Without this test
        // 9223372036854775808 would convert to a negative number.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            wrongType(field, "nombre entier");
        }
        return value->get<std::int64_t>();
    }
    // A whole number written as 12.0 is still a whole number.
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The bounds sit just inside the int64 range (about 9.22e18), because casting a double
        // outside it is undefined. 12.5 truncates to 12, differs, and is refused.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && std::trunc(d) == d) {
            return static_cast<std::int64_t>(d);
        }
    }
    wrongType(field, "nombre entier");
}

std::int64_t requireInteger(const Json& object, std::string_view field) {
    const auto value = optionalInteger(object, field);
    if (!value) {
        missing(field);
    }
    return *value;
}

} // namespace tw::json
