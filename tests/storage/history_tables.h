#pragma once

// The tables a history file holds, read straight from the file: what tests of
// files from before a table existed compare.

#include <SQLiteCpp/SQLiteCpp.h>
#include <string>
#include <vector>

namespace tw::test {

inline std::vector<std::string> historyTables(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (list.executeStep()) {
        names.push_back(list.getColumn(0).getString());
    }
    return names;
}

} // namespace tw::test
