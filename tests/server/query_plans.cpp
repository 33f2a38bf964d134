/*
 * Collects the distinct SQL texts run on one SQLite connection through its trace hook, then asks
 * that same connection for the plan of each text and returns the steps that scan. Only statements
 * run while the recorder exists are seen, and it must be destroyed while the connection is still
 * open, since its destructor uses it.
 */
#include "query_plans.h"

#include <sqlite3.h>

namespace tw::test {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

QueryPlanRecorder::QueryPlanRecorder(sqlite3* db)
    : m_db(db) {
    sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &QueryPlanRecorder::onTrace, this);
}

QueryPlanRecorder::~QueryPlanRecorder() {
    sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
}

// sqlite3_sql gives the text with its placeholders unfilled, so one query run with many different
// values stays a single entry in the set.
int QueryPlanRecorder::onTrace(unsigned type, void* self, void* statement, void*) {
    if (type == SQLITE_TRACE_STMT) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const std::string text = sql ? sql : "";
        // EXPLAIN has to be skipped: scans() steps its own EXPLAIN statements on the traced
        // connection, and they would otherwise join the set it is looping over.
        for (const char* skipped :
             {"PRAGMA", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "EXPLAIN", "--"}) {
            if (startsWith(text, skipped)) {
                return 0;
            }
        }
        static_cast<QueryPlanRecorder*>(self)->m_statements.insert(text);
    }
    return 0;
}

std::vector<std::string>
QueryPlanRecorder::scans(const std::set<std::string>& wholeTableReads) const {
    std::vector<std::string> found;
    for (const std::string& sql : m_statements) {
        bool allowed = false;
        for (const std::string& whole : wholeTableReads) {
            allowed = allowed || sql.find(whole) != std::string::npos;
        }
        if (allowed) {
            continue;
        }
        sqlite3_stmt* plan = nullptr;
        const std::string explain = "EXPLAIN QUERY PLAN " + sql;
        // A text that no longer prepares, for instance because its table was dropped, becomes a
        // finding instead of passing unseen.
        if (sqlite3_prepare_v2(m_db, explain.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
            found.push_back(sql + " → " + sqlite3_errmsg(m_db));
            continue;
        }
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            const std::string step = detail ? detail : "";
            // The rows of a VALUES list are read in turn, which is no table scan.
            const bool values = step == "SCAN CONSTANT ROW" ||
                                (startsWith(step, "SCAN ") && step.ends_with(" CONSTANT ROWS"));
            // SEARCH steps pass. A statement with two scanning steps gives two entries.
            if (startsWith(step, "SCAN ") && !values) {
                found.push_back(sql);
                found.back().append(" → ").append(step);
            }
        }
        sqlite3_finalize(plan);
    }
    return found;
}

} // namespace tw::test
