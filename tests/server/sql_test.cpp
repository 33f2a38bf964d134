// The statement texts the database layer makes.

#include "server/sql/database.h"
#include "server/sql/postgres_database.h"

#include <gtest/gtest.h>

using namespace tw::server::sql;

TEST(SqlText, PlaceholdersAreNumberedOutsideQuotedTextsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"SELECT ? , ?", "SELECT $1 , $2"},
        {"SELECT '?', ?", "SELECT '?', $1"},
        {"SELECT \"a?b\" FROM t WHERE x = ?", "SELECT \"a?b\" FROM t WHERE x = $1"},
        // A quote doubled inside a text ends it and opens it again: still inside.
        {"SELECT 'l''?', ?", "SELECT 'l''?', $1"},
        {"INSERT INTO t VALUES (?, ?), (?, ?)", "INSERT INTO t VALUES ($1, $2), ($3, $4)"},
    };
    for (const auto& [statement, numbered] : cases) {
        EXPECT_EQ(numberedPlaceholders(statement), numbered) << statement;
    }
}

TEST(SqlText, ListsAndRowsOfPlaceholders) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(3), "?, ?, ?");
    EXPECT_EQ(valueRows(1, 2), "(?, ?)");
    EXPECT_EQ(valueRows(3, 1), "(?), (?), (?)");
}
