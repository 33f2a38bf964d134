/*
 * Runs SQL on one SQLite file through SQLiteCpp. A query or execution borrows a prepared statement
 * from the cache and binds its values in order; a query hands the lease on to its rows, which step
 * it lazily, while an execution runs at once and returns the lease. SQLiteCpp's exceptions become
 * Failure when opening, preparing, binding, stepping and executing, so callers need not know the
 * library.
 */
#include "server/sql/sqlite_database.h"

#include <SQLiteCpp/Statement.h>

namespace tw::server::sql {

namespace {

class SqliteRows final : public Rows::Source {
public:
    explicit SqliteRows(StatementCache::Lease statement)
        : m_statement(std::move(statement)) {}

    // The query runs as it is stepped, so an error in running it can surface here, after doQuery
    // has returned.
    bool next() override {
        try {
            return m_statement->executeStep();
        } catch (const SQLite::Exception& e) {
            throw Failure(e.what());
        }
    }
    [[nodiscard]] bool isNull(int column) const override {
        return m_statement->isColumnNull(column);
    }
    [[nodiscard]] std::string text(int column) const override {
        return m_statement->getColumn(column).getString();
    }
    [[nodiscard]] std::int64_t integer(int column) const override {
        return m_statement->getColumn(column).getInt64();
    }

private:
    // Held as long as the rows are: the statement goes back to the cache on destruction, so rows
    // must not outlive the database.
    StatementCache::Lease m_statement;
};

template <typename Run>
auto translated(Run&& run) {
    try {
        return run();
    } catch (const SQLite::Exception& e) {
        throw Failure(e.what());
    }
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path)
    : m_db(translated([&] {
        // m_db is declared before m_statements: the cache refers to the open connection, and its
        // statements are finalized before that connection closes.
        return std::make_unique<SQLite::Database>(path,
                                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    }))
    , m_statements(*m_db) {
    translated([&] {
        // Another connection's lock is waited for up to 5 seconds before a statement fails as
        // busy.
        m_db->setBusyTimeout(5000);
        m_db->exec("PRAGMA journal_mode = WAL");
        m_db->exec("PRAGMA synchronous = NORMAL");
        // SQLite keeps this setting per connection, so it is set at each opening; WAL mode, by
        // contrast, is stored in the file.
        m_db->exec("PRAGMA foreign_keys = ON");
    });
}

StatementCache::Lease SqliteDatabase::prepared(std::string_view statement,
                                               std::span<const Arg> args) {
    return translated([&] {
        StatementCache::Lease lease = m_statements.lend(std::string(statement));
        // SQLite numbers parameters from 1: for ("a", null), "a" goes to 1 and NULL to 2.
        int index = 1;
        for (const Arg& arg : args) {
            std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        lease->bind(index);
                    } else {
                        lease->bind(index, value);
                    }
                },
                arg.value());
            ++index;
        }
        return lease;
    });
}

Rows SqliteDatabase::doQuery(std::string_view statement, std::span<const Arg> args) {
    return Rows(std::make_unique<SqliteRows>(prepared(statement, args)));
}

std::int64_t SqliteDatabase::doExecute(std::string_view statement, std::span<const Arg> args) {
    StatementCache::Lease lease = prepared(statement, args);
    return translated([&] { return std::int64_t{lease->exec()}; });
}

void SqliteDatabase::executeScript(std::string_view script) {
    translated([&] { m_db->exec(std::string(script)); });
}

void SqliteDatabase::begin() {
    // Takes the write lock at once, so a transaction that reads first cannot fail later when it
    // turns to writing.
    translated([&] { m_db->exec("BEGIN IMMEDIATE"); });
}

void SqliteDatabase::commit() {
    translated([&] { m_db->exec("COMMIT"); });
}

void SqliteDatabase::rollback() noexcept {
    try {
        m_db->exec("ROLLBACK");
    } catch (...) {
        // Nothing was open any more (SQLite ended it on the error itself).
    }
}

} // namespace tw::server::sql
