#include "server/sql/statement_cache.h"

namespace tw::server::sql {

StatementCache::Lease::~Lease() {
    if (m_statement) {
        m_cache->giveBack(std::move(m_statement));
    }
}

StatementCache::Lease StatementCache::lend(const std::string& sql) {
    const auto idle = m_idle.find(sql);
    if (idle != m_idle.end() && !idle->second.empty()) {
        std::unique_ptr<SQLite::Statement> statement = std::move(idle->second.back());
        idle->second.pop_back();
        return Lease(*this, std::move(statement));
    }
    return Lease(*this, std::make_unique<SQLite::Statement>(m_db, sql));
}

void StatementCache::giveBack(std::unique_ptr<SQLite::Statement> statement) noexcept {
    // A statement that failed keeps its error for the next reset; once reset it is
    // as good as new.
    statement->tryReset();
    try {
        statement->clearBindings();
        m_idle[statement->getQuery()].push_back(std::move(statement));
    } catch (...) {
        // Not kept: the statement is finalized instead.
    }
}

} // namespace tw::server::sql
