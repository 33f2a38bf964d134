#pragma once

// Records every statement the server runs on its database, then asks SQLite how
// it would run each one: a statement that reads a whole table grows with that
// table (the delivery queue keeps 30 days for offline devices), so only those
// that are meant to read everything may.

#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace tw::test {

class QueryPlanRecorder {
public:
    explicit QueryPlanRecorder(sqlite3* db);
    ~QueryPlanRecorder();
    QueryPlanRecorder(const QueryPlanRecorder&) = delete;
    QueryPlanRecorder& operator=(const QueryPlanRecorder&) = delete;

    // "statement → plan step" for every recorded statement that scans a table,
    // except those that name one of `wholeTableReads`.
    [[nodiscard]] std::vector<std::string>
    scans(const std::set<std::string>& wholeTableReads) const;
    [[nodiscard]] std::size_t recorded() const { return m_statements.size(); }

private:
    static int onTrace(unsigned type, void* self, void* statement, void* text);

    sqlite3* m_db;
    std::set<std::string> m_statements;
};

} // namespace tw::test
