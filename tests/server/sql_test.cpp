// The statement texts the database layer makes.

#include "server/sql/database.h"
#include "server/sql/postgres_database.h"

#include <QElapsedTimer>
#include <QTcpServer>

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
        // Comments: a quote inside one opens nothing.
        {"SELECT ? -- don't\n, ?", "SELECT $1 -- don't\n, $2"},
        {"SELECT ? /* l'? /* nested ? */ still ? */, ?",
         "SELECT $1 /* l'? /* nested ? */ still ? */, $2"},
        {"SELECT ? - ?", "SELECT $1 - $2"},
        // E'' texts end at an unescaped quote only.
        {"SELECT E'it\\'s ?', ?", "SELECT E'it\\'s ?', $1"},
        {"SELECT e'a''?', ?", "SELECT e'a''?', $1"},
        {"SELECT name'?', ?", "SELECT name'?', $1"},
        // Dollar-quoted texts, with and without a tag.
        {"SELECT $$it's ?$$, ?", "SELECT $$it's ?$$, $1"},
        {"SELECT $q$ $$ ? $q$, ?", "SELECT $q$ $$ ? $q$, $1"},
        {"SELECT a$b, ?", "SELECT a$b, $1"},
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

// A database host that takes the connection and never answers (a hung server, a
// firewall that swallows) fails the connection after its limit instead of holding
// the node for good.
TEST(PostgresConnection, AHostThatNeverAnswersIsGivenUp) {
    QTcpServer silent; // listening, never reading: the system completes the TCP handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const std::string url =
        "postgresql://tarnwell@127.0.0.1:" + std::to_string(silent.serverPort()) + "/postgres";
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(tw::server::sql::PostgresDatabase database(url), tw::server::sql::Failure);
    EXPECT_LT(clock.elapsed(), 30'000);
}
