#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tw::server::sql {

// Prepared statements kept for reuse: preparing the small queries of a request
// costs about as much as running them. A statement is lent to one user at a time
// and comes back reset with its bindings cleared; a nested use of the same text
// while it is lent prepares another.
class StatementCache {
public:
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        SQLite::Statement& operator*() const { return *m_statement; }
        SQLite::Statement* operator->() const { return m_statement.get(); }

    private:
        friend class StatementCache;
        Lease(StatementCache& cache, std::unique_ptr<SQLite::Statement> statement)
            : m_cache(&cache)
            , m_statement(std::move(statement)) {}

        StatementCache* m_cache;
        std::unique_ptr<SQLite::Statement> m_statement;
    };

    explicit StatementCache(SQLite::Database& db)
        : m_db(db) {}

    // Throws SQLite::Exception when the text does not prepare.
    [[nodiscard]] Lease lend(const std::string& sql);

private:
    void giveBack(std::unique_ptr<SQLite::Statement> statement) noexcept;

    SQLite::Database& m_db;
    std::unordered_map<std::string, std::vector<std::unique_ptr<SQLite::Statement>>> m_idle;
};

} // namespace tw::server::sql
