#include "storage/history_file_search.h"

#include "core/error.h"
#include "storage/row_opener.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <optional>

namespace tw::storage {

namespace {

struct RowTime {
    std::int64_t rowid = 0;
    std::string at;
    std::string id;
};

bool newerFirst(const RowTime& a, const RowTime& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
}

// Appends the rows of `select`; with `before`, only those older than it (the
// last message of the previous page).
void collectTimes(SQLite::Statement& select, const std::optional<RowTime>& before,
                  std::vector<RowTime>& rows) {
    while (select.executeStep()) {
        RowTime row{select.getColumn(0).getInt64(), select.getColumn(1).getString(),
                    select.getColumn(2).getString()};
        if (!before || newerFirst(*before, row)) {
            rows.push_back(std::move(row));
        }
    }
}

} // namespace

std::vector<SearchHit> searchHistoryFile(const std::string& path, QByteArrayView key,
                                         const HistorySearch& search, const std::stop_token& stop) {
    SearchQuery query(search.text);
    std::vector<SearchHit> hits;
    if (query.empty() || search.limit == 0) {
        return hits;
    }
    try {
        // One thread uses this connection: no locking inside SQLite. Pages are
        // mapped rather than copied in by a system call each, as rows are read
        // in time order, not in the file's order.
        SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        db.setBusyTimeout(5000);
        db.exec("PRAGMA mmap_size = 268435456");
        // One snapshot for the times and the rows read after them.
        SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);

        // Times first, from the clear columns alone, so that the sealed rows are
        // opened newest first and no further than the limit needs.
        std::vector<RowTime> rows;
        std::optional<RowTime> before;
        if (search.before) {
            before = RowTime{0, search.before->first, search.before->second};
        }
        if (search.groupIds.empty()) {
            SQLite::Statement select(db, "SELECT rowid, at, id FROM messages");
            collectTimes(select, before, rows);
        } else {
            SQLite::Statement select(db, "SELECT rowid, at, id FROM messages WHERE groupId = ?");
            for (const std::string& groupId : search.groupIds) {
                select.bind(1, groupId);
                collectTimes(select, before, rows);
                select.reset();
            }
        }
        std::sort(rows.begin(), rows.end(), newerFirst);

        RowOpener opener(key);
        SQLite::Statement read(db, "SELECT blob FROM messages WHERE rowid = ?");
        for (const RowTime& row : rows) {
            if (stop.stop_requested()) {
                break;
            }
            read.bind(1, row.rowid);
            if (read.executeStep()) {
                const SQLite::Column blob = read.getColumn(0);
                const auto record = opener.openText(
                    QByteArrayView(static_cast<const char*>(blob.getBlob()), blob.getBytes()));
                auto message =
                    record && query.mayMatch(*record) ? opener.read(*record, row.at) : std::nullopt;
                if (message) {
                    if (auto hit = query.match(*message)) {
                        hits.push_back(std::move(*hit));
                        if (hits.size() >= search.limit) {
                            break;
                        }
                    }
                }
            }
            read.reset();
        }
    } catch (const SQLite::Exception& e) {
        throw Error(std::string("Impossible de lire l'historique local : ") + e.what());
    }
    return hits;
}

} // namespace tw::storage
