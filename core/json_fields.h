#pragma once

// A record's JSON fields listed once. Each entry names a field, the member it
// fills and what its absence means; `readFields` and `writeFields` walk the list,
// in its order, with the reading rules of crypto/json.h:
//   required(name, &R::m)            must be there;
//   withDefault(name, &R::m[, value]) reads as `value` (or empty, zero, false)
//                                    when absent, always written;
//   optional(name, &R::m)            a std::optional member, written only when set.
// A member may be a text, a whole number, a boolean, another record (its own
// `fromJson`/`toJson`), a list of records, or a std::optional of one of these.

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tw::json {

// A list of records; each item read by T::fromJson.
template <typename T>
std::vector<T> listFromJson(const Json& json, std::string_view what) {
    if (!json.is_array()) {
        throw Error("Donnée invalide : " + std::string(what) + " attendu comme liste");
    }
    std::vector<T> items;
    items.reserve(json.size());
    for (const Json& item : json) {
        items.push_back(T::fromJson(item));
    }
    return items;
}

template <typename T>
Json listToJson(const std::vector<T>& items) {
    Json array = Json::array();
    for (const T& item : items) {
        array.push_back(item.toJson());
    }
    return array;
}

// How one kind of value is read from a field and written back.
template <typename T>
struct FieldValue {
    // A record: read with its own name in its errors, written as an object.
    static std::optional<T> read(const Json& object, std::string_view name) {
        const Json* value = findField(object, name);
        if (!value) {
            return std::nullopt;
        }
        if constexpr (requires { T::fromJson(*value, name); }) {
            return T::fromJson(*value, name);
        } else {
            return T::fromJson(*value);
        }
    }
    static Json write(const T& value) { return value.toJson(); }
};

template <>
struct FieldValue<std::string> {
    static std::optional<std::string> read(const Json& object, std::string_view name) {
        return optionalString(object, name);
    }
    static Json write(const std::string& value) { return value; }
};

template <>
struct FieldValue<std::int64_t> {
    static std::optional<std::int64_t> read(const Json& object, std::string_view name) {
        return optionalInteger(object, name);
    }
    static Json write(std::int64_t value) { return value; }
};

template <>
struct FieldValue<bool> {
    static std::optional<bool> read(const Json& object, std::string_view name) {
        return optionalBool(object, name);
    }
    static Json write(bool value) { return value; }
};

template <typename T>
struct FieldValue<std::vector<T>> {
    static std::optional<std::vector<T>> read(const Json& object, std::string_view name) {
        const Json* value = findField(object, name);
        if (!value) {
            return std::nullopt;
        }
        return listFromJson<T>(*value, name);
    }
    static Json write(const std::vector<T>& items) { return listToJson(items); }
};

template <>
struct FieldValue<std::vector<std::string>> {
    static std::optional<std::vector<std::string>> read(const Json& object, std::string_view name) {
        const Json* value = findField(object, name);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_array()) {
            throw Error("Donnée invalide : " + std::string(name) + " attendu comme liste");
        }
        std::vector<std::string> items;
        items.reserve(value->size());
        for (const Json& item : *value) {
            if (!item.is_string()) {
                throw Error("Donnée invalide : " + std::string(name) +
                            " attendu comme liste de textes");
            }
            items.push_back(item.get<std::string>());
        }
        return items;
    }
    static Json write(const std::vector<std::string>& items) { return Json(items); }
};

enum class Absence { Refused, Default, LeftOut };

template <typename Record, typename Member>
struct Field {
    const char* name;
    Member Record::*member;
    Absence absence;
    Member fallback{};
};

template <typename Record, typename Member>
Field<Record, Member> required(const char* name, Member Record::*member) {
    return {name, member, Absence::Refused};
}

template <typename Record, typename Member>
Field<Record, Member> withDefault(const char* name, Member Record::*member) {
    return {name, member, Absence::Default};
}

template <typename Record, typename Member, typename Fallback>
Field<Record, Member> withDefault(const char* name, Member Record::*member, Fallback fallback) {
    return {name, member, Absence::Default, Member(std::move(fallback))};
}

template <typename Record, typename Member>
Field<Record, std::optional<Member>> optional(const char* name,
                                              std::optional<Member> Record::*member) {
    return {name, member, Absence::LeftOut};
}

template <typename... Fields>
std::tuple<Fields...> fields(Fields... list) {
    return std::tuple<Fields...>(std::move(list)...);
}

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename Record, typename Member>
void readField(const Json& object, Record& record, const Field<Record, Member>& field) {
    if constexpr (IsOptional<Member>::value) {
        record.*field.member = FieldValue<typename Member::value_type>::read(object, field.name);
    } else {
        std::optional<Member> value = FieldValue<Member>::read(object, field.name);
        if (value) {
            record.*field.member = std::move(*value);
        } else if (field.absence == Absence::Refused) {
            (void)requireField(object, field.name); // the French text of a missing field
        } else {
            record.*field.member = field.fallback;
        }
    }
}

template <typename Record, typename Member>
void writeField(Json& object, const Record& record, const Field<Record, Member>& field) {
    const Member& value = record.*field.member;
    if constexpr (IsOptional<Member>::value) {
        if (value) {
            object[field.name] = FieldValue<typename Member::value_type>::write(*value);
        }
    } else {
        object[field.name] = FieldValue<Member>::write(value);
    }
}

} // namespace detail

// The record read from `object` (a tw::Error naming `what` when it is no object,
// or naming the first field that is missing or of the wrong type).
template <typename Record, typename... Fields>
Record readFields(const Json& object, std::string_view what, const std::tuple<Fields...>& list) {
    requireObject(object, what);
    Record record{};
    std::apply([&](const auto&... field) { (detail::readField(object, record, field), ...); },
               list);
    return record;
}

template <typename Record, typename... Fields>
Json writeFields(const Record& record, const std::tuple<Fields...>& list) {
    Json object = Json::object();
    std::apply([&](const auto&... field) { (detail::writeField(object, record, field), ...); },
               list);
    return object;
}

} // namespace tw::json
