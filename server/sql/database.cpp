/*
 * Builds the placeholder lists for SQL texts and fetches single values through query(), whose
 * failures pass on to the caller.
 */
#include "server/sql/database.h"

namespace tw::server::sql {

// A count of 0 gives an empty text, leaving "IN ()", which PostgreSQL refuses: callers handle an
// empty list themselves.
std::string placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "?" : ", ?";
    }
    return text;
}

std::string valueRows(std::size_t rows, std::size_t columns) {
    const std::string row = "(" + placeholders(columns) + ")";
    std::string text;
    text.reserve(rows * (row.size() + 2));
    for (std::size_t i = 0; i < rows; ++i) {
        text += i == 0 ? row : ", " + row;
    }
    return text;
}

std::optional<std::string> Database::firstText(std::string_view statement, Args args) {
    Rows rows = query(statement, args);
    return rows.next() ? rows.optionalText(0) : std::nullopt;
}

std::optional<std::int64_t> Database::firstInteger(std::string_view statement, Args args) {
    Rows rows = query(statement, args);
    // Without the NULL test, a NULL would come back as 0 instead of nothing.
    if (!rows.next() || rows.isNull(0)) {
        return std::nullopt;
    }
    return rows.integer(0);
}

} // namespace tw::server::sql
