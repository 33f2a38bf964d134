/*
 * Builds placeholder texts for IN lists and many-row INSERTs, and holds the parts of Database that
 * both engines share. query() and execute() come through the two timed methods here, which hand
 * the statement to the engine's doQuery() or doExecute() and tell the observer, if one is set, how
 * long it took.
 */
#include "server/sql/database.h"

namespace tw::server::sql {

std::string placeholders(std::size_t count) {
    std::string text;
    // Three characters each are enough: a count of 3 gives "?, ?, ?", 7 of the 9 reserved.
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
    // No row and a NULL first column give the same answer.
    if (!rows.next() || rows.isNull(0)) {
        return std::nullopt;
    }
    return rows.integer(0);
}

Rows Database::timedQuery(std::string_view statement, std::span<const Arg> args) {
    if (!m_observer) {
        return doQuery(statement, args);
    }
    const auto start = std::chrono::steady_clock::now();
    Rows rows = doQuery(statement, args);
    // Not reached when the statement throws, so failed ones go untold.
    m_observer(std::chrono::steady_clock::now() - start);
    return rows;
}

std::int64_t Database::timedExecute(std::string_view statement, std::span<const Arg> args) {
    if (!m_observer) {
        return doExecute(statement, args);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t changed = doExecute(statement, args);
    m_observer(std::chrono::steady_clock::now() - start);
    return changed;
}

} // namespace tw::server::sql
