#pragma once

// The embedded engine: one SQLite file, its prepared statements kept for reuse.

#include "server/sql/database.h"
#include "server/sql/statement_cache.h"

#include <SQLiteCpp/Database.h>
#include <memory>
#include <string>

namespace tw::server::sql {

class SqliteDatabase final : public Database {
public:
    // Opens (or creates) the file; throws Failure.
    explicit SqliteDatabase(const std::string& path);

    [[nodiscard]] Engine engine() const override { return Engine::Sqlite; }
    void executeScript(std::string_view script) override;

    // The engine's own handle, for tests that ask SQLite about its plans.
    [[nodiscard]] SQLite::Database& handle() { return *m_db; }

protected:
    [[nodiscard]] Rows doQuery(std::string_view statement, std::span<const Arg> args) override;
    std::int64_t doExecute(std::string_view statement, std::span<const Arg> args) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;

private:
    StatementCache::Lease prepared(std::string_view statement, std::span<const Arg> args);

    std::unique_ptr<SQLite::Database> m_db;
    StatementCache m_statements;
};

} // namespace tw::server::sql
