/*
 * Seals reactions and waiting acts into rows of a SQLite database and reads them back. Clear
 * columns serve to find and order rows; the content lies in the sealed blob and, once opened, is
 * checked against the row it was found in. keepPendingAct creates the tables, while the functions
 * that read or delete first test that their table exists. An act leaves through takePendingActs,
 * which also deletes its row.
 */
#include "storage/acts_tables.h"

#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "storage/row_opener.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>

namespace tw::storage {

void makeActTables(SQLite::Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS reactions (id TEXT PRIMARY KEY, messageId TEXT NOT NULL,"
            " groupId TEXT NOT NULL, blob BLOB NOT NULL)");
    // One index for each lookup: removeReactionsOf goes by message, reactionsInGroup and wipeActs
    // by group.
    db.exec("CREATE INDEX IF NOT EXISTS reactions_message ON reactions (messageId)");
    db.exec("CREATE INDEX IF NOT EXISTS reactions_group ON reactions (groupId)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS pending_acts (id TEXT PRIMARY KEY,"
        " targetId TEXT NOT NULL, groupId TEXT NOT NULL, at TEXT NOT NULL, blob BLOB NOT NULL)");
    db.exec("CREATE INDEX IF NOT EXISTS pending_acts_target ON pending_acts (targetId)");
    db.exec("CREATE INDEX IF NOT EXISTS pending_acts_group ON pending_acts (groupId)");
}

std::string reactionRowId(const std::string& messageId, const Reaction& reaction) {
    // The same message, user and emoji give the same id, so the primary key allows one row for
    // them; userName is left out, so a new name makes no second row. Without the separator,
    // message "m1" with user "2a" and message "m12" with user "a" would both start "m12a".
    const std::string key = messageId + '\n' + reaction.userId + '\n' + reaction.emoji;
    return crypto::sha256Hex(QByteArrayView(key));
}

QByteArray sealReaction(QByteArrayView key, const std::string& messageId,
                        const Reaction& reaction) {
    // messageId is sealed with the content as well as kept in a clear column, which lets
    // openReaction notice when the two differ.
    const std::string text = json::dump(Json{{"messageId", messageId},
                                             {"userId", reaction.userId},
                                             {"userName", reaction.userName},
                                             {"emoji", reaction.emoji}});
    return crypto::sealLocal(key, QByteArrayView(text), kReactionLabel);
}

namespace {

QByteArrayView blobOf(const SQLite::Column& column) {
    // Borrows SQLite's memory without a copy: the view ends with the statement's next step or
    // reset, so the blob must be opened before that.
    return {static_cast<const char*>(column.getBlob()), column.getBytes()};
}

} // namespace

std::optional<Reaction> openReaction(QByteArrayView key, const SQLite::Column& blob,
                                     const std::string& messageId) {
    // An Error while opening or reading gives nullopt, so one bad row does not end the loop in
    // reactionsInGroup.
    try {
        std::string text;
        crypto::openLocalInto(key, blobOf(blob), kReactionLabel, text);
        const Json json = json::parse(text);
        if (json::requireString(json, "messageId") != messageId) {
            return std::nullopt; // a row moved under another message
        }
        return Reaction{json::requireString(json, "userId"), json::requireString(json, "userName"),
                        json::requireString(json, "emoji")};
    } catch (const Error&) {
        return std::nullopt;
    }
}

void removeReactionsOf(SQLite::Database& db, const std::string& messageId) {
    if (!db.tableExists("reactions")) {
        return;
    }
    SQLite::Statement remove(db, "DELETE FROM reactions WHERE messageId = ?");
    remove.bind(1, messageId);
    remove.exec();
}

std::map<std::string, std::vector<Reaction>>
reactionsInGroup(SQLite::Database& db, QByteArrayView key, const std::string& groupId) {
    std::map<std::string, std::vector<Reaction>> byMessage;
    if (!db.tableExists("reactions")) {
        return byMessage;
    }
    SQLite::Statement select(
        db, "SELECT messageId, blob FROM reactions WHERE groupId = ? ORDER BY rowid");
    select.bind(1, groupId);
    while (select.executeStep()) {
        std::string messageId = select.getColumn(0).getString();
        if (auto reaction = openReaction(key, select.getColumn(1), messageId)) {
            byMessage[std::move(messageId)].push_back(std::move(*reaction));
        }
    }
    return byMessage;
}

void keepPendingAct(SQLite::Database& db, QByteArrayView key, const LocalMessage& act,
                    const std::string& targetId) {
    makeActTables(db);
    const std::string text = json::dump(act.toJson());
    const QByteArray blob = crypto::sealLocal(key, QByteArrayView(text), kPendingActLabel);
    SQLite::Statement insert(db, "INSERT OR REPLACE INTO pending_acts (id, targetId, groupId, at,"
                                 " blob) VALUES (?, ?, ?, ?, ?)");
    // Keyed by id and device: ids are chosen by senders, so one could take another's.
    insert.bind(1, divertedId(act));
    insert.bind(2, targetId);
    insert.bind(3, act.groupId);
    insert.bind(4, act.createdAt);
    insert.bind(5, blob.constData(), static_cast<int>(blob.size()));
    insert.exec();
}

std::vector<LocalMessage> takePendingActs(SQLite::Database& db, QByteArrayView key,
                                          const std::vector<std::string>& targetIds) {
    std::vector<LocalMessage> acts;
    if (targetIds.empty() || !db.tableExists("pending_acts")) {
        return acts;
    }
    SQLite::Statement select(db, "SELECT id, blob FROM pending_acts WHERE targetId = ?"
                                 " ORDER BY at, id");
    SQLite::Statement remove(db, "DELETE FROM pending_acts WHERE targetId = ?");
    for (const std::string& target : targetIds) {
        select.bind(1, target);
        while (select.executeStep()) {
            try {
                std::string text;
                crypto::openLocalInto(key, blobOf(select.getColumn(1)), kPendingActLabel, text);
                LocalMessage act = parseStoredRecord(text, {});
                // The row id is worked out again from the sealed act; a row whose content belongs
                // under another id is skipped.
                if (divertedId(act) == select.getColumn(0).getString()) {
                    acts.push_back(std::move(act));
                }
            } catch (const Error&) {
                // Damaged or sealed under another key: that act is lost, nothing else.
            }
        }
        // A stepped statement must be reset before it can be bound to the next target.
        select.reset();
        // Takes out all the target's rows, also those skipped above, so from here on the returned
        // vector alone holds the acts. A target listed twice finds nothing the second time.
        remove.bind(1, target);
        remove.exec();
        remove.reset();
    }
    // Rows came sorted within each target only: times 1 and 5 for the first target and 3 for the
    // second become 1, 3, 5. Equal times keep the order they were read in.
    std::stable_sort(acts.begin(), acts.end(), [](const LocalMessage& a, const LocalMessage& b) {
        return a.createdAt < b.createdAt;
    });
    return acts;
}

void wipeActs(SQLite::Database& db, const std::optional<std::string>& groupId) {
    // A table name cannot be a bound parameter, so it is joined into the SQL from these two
    // literals; the group id is bound.
    for (const char* table : {"reactions", "pending_acts"}) {
        if (!db.tableExists(table)) {
            continue;
        }
        if (groupId) {
            SQLite::Statement remove(db,
                                     std::string("DELETE FROM ") + table + " WHERE groupId = ?");
            remove.bind(1, *groupId);
            remove.exec();
        } else {
            db.exec(std::string("DELETE FROM ") + table);
        }
    }
}

} // namespace tw::storage
