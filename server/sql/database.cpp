#include "server/sql/database.h"

namespace tw::server::sql {

std::optional<std::string> Database::firstText(std::string_view statement, Args args) {
    Rows rows = query(statement, args);
    return rows.next() ? rows.optionalText(0) : std::nullopt;
}

std::optional<std::int64_t> Database::firstInteger(std::string_view statement, Args args) {
    Rows rows = query(statement, args);
    if (!rows.next() || rows.isNull(0)) {
        return std::nullopt;
    }
    return rows.integer(0);
}

} // namespace tw::server::sql
