/*
 * Keeps one user's messages, pins, kept offers and notification choices in an SQLite file, with
 * message records sealed before they are stored. The coroutines do their work directly on the
 * shared connection m_db, except search, which goes to a pool worker with the file's path and a
 * copy of the key. Incoming messages are checked against the stored ids, sealed, inserted, and
 * then the acts on them are applied in the same transaction, those waiting from earlier batches
 * first. Database failures reach the caller as Error with a French sentence, while reading a pin
 * or the notification modes falls back to what could be read.
 */
#include "storage/sqlite_history_store.h"

#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "storage/act_applier.h"
#include "storage/acts_tables.h"
#include "storage/history_file_search.h"
#include "storage/kept_offers_table.h"
#include "storage/record_writer.h"
#include "storage/row_opener.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <map>

namespace tw::storage {

namespace {

// Turns a database failure into an error the user can read; the database's own
// text is kept, since it names the cause (disk full, read-only, not a database).
template <typename F>
auto withDatabase(const char* action, F&& work) {
    // Only the database's exceptions are translated. An Error thrown inside `work`, such as the
    // refusal of a newer schema, passes through with its own text.
    try {
        return work();
    } catch (const SQLite::Exception& e) {
        throw Error(std::string(action) + " : " + e.what());
    }
}

constexpr const char* kOpenAction = "Impossible d'ouvrir l'historique local";
constexpr const char* kWriteAction = "Impossible d'enregistrer dans l'historique local";
constexpr const char* kReadAction = "Impossible de lire l'historique local";

void createSchema(SQLite::Database& db, const std::string& name) {
    // IMMEDIATE takes the write lock at the start, so two programs that open a new file together
    // create the schema one after the other; the second finds the tables there and leaves them as
    // they are.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    db.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db.exec("CREATE TABLE IF NOT EXISTS messages ("
            " id TEXT PRIMARY KEY, groupId TEXT NOT NULL, at TEXT NOT NULL, blob BLOB NOT NULL)");
    // (groupId, id): a group's rows come back in ascending id, the order for ties.
    db.exec("CREATE INDEX IF NOT EXISTS messages_group ON messages (groupId, id)");
    db.exec("CREATE TABLE IF NOT EXISTS pins (deviceId TEXT PRIMARY KEY, signPk TEXT NOT NULL)");
    SQLite::Statement setName(db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('name', ?)");
    setName.bind(1, name);
    setName.exec();
    db.exec("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion));
    transaction.commit();
}

} // namespace

QString SqliteHistoryStore::databasePath(const QString& folder, const std::string& userId) {
    // Whatever the length of the id, the file name has 8 + 64 + 8 = 80 characters, since a SHA-256
    // in hexadecimal is 64 digits.
    const std::string file = "history-" + crypto::sha256Hex(QByteArrayView(userId)) + ".sqlite3";
    return QDir(folder).filePath(QString::fromStdString(file));
}

// This name holds the id in clear. It is written to the meta table at creation and compared at
// each opening, so a file copied over another user's is refused.
std::string SqliteHistoryStore::logicalName(const std::string& userId) {
    return "tarnwell-" + userId;
}

SqliteHistoryStore::SqliteHistoryStore(const QString& folder, const std::string& userId,
                                       crypto::SecretBytes key)
    : m_key(std::move(key)) {
    // Checked before the folder or the file is touched, so a key of the wrong size leaves nothing
    // on disk.
    if (m_key.size() != crypto::kLocalKeySize) {
        throw Error("Clé de l'historique local invalide");
    }
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        throw Error(std::string(kOpenAction) + " : dossier inaccessible (" + folder.toStdString() +
                    ")");
    }
    m_path = databasePath(folder, userId).toStdString();
    const std::string& path = m_path;
    const std::string name = logicalName(userId);
    withDatabase(kOpenAction, [&] {
        m_db =
            std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Set before the first access: a lock held by another connection is then waited for, up to
        // five seconds, instead of failing at once.
        m_db->setBusyTimeout(5000);
        // Reading the version is the first access: a file that is not SQLite fails here,
        // before anything could be written to it.
        const int version = m_db->execAndGet("PRAGMA user_version").getInt();
        // With the schema version at 1, a new file reads 0 and is created below, a file at 1 is
        // opened as it is, and one at 2 is refused before its journal mode or tables are touched.
        if (version > kHistorySchemaVersion) {
            throw Error("L'historique local a été créé par une version plus récente de Tarnwell "
                        "(version " +
                        std::to_string(version) + ") : mets Tarnwell à jour.");
        }
        // WAL lets the search read through its own connection while this one writes. The mode
        // cannot be changed inside a transaction, so it is set before the schema is created.
        m_db->exec("PRAGMA journal_mode = WAL");
        m_db->exec("PRAGMA synchronous = FULL"); // a committed batch survives a power cut
        if (version < kHistorySchemaVersion) {
            createSchema(*m_db, name);
        }
        // Also run on a file just created. When the meta table has no such row, reading the column
        // throws and is reported as a failure to open.
        const std::string stored =
            m_db->execAndGet("SELECT value FROM meta WHERE key = 'name'").getString();
        if (stored != name) {
            throw Error("L'historique local ne correspond pas à cet utilisateur");
        }
    });
}

SqliteHistoryStore::~SqliteHistoryStore() = default;

// False for a free id, and for one whose stored record names the same sending device: a message
// received twice then replaces its own row instead of being kept twice.
bool SqliteHistoryStore::takenByAnother(SQLite::Statement& find, const LocalMessage& message) {
    find.bind(1, message.id);
    bool taken = false;
    if (find.executeStep()) {
        const SQLite::Column blob = find.getColumn(0);
        taken = true; // a row this device cannot read is kept as it is
        try {
            std::string stored;
            crypto::openLocalInto(
                m_key.view(),
                QByteArrayView(static_cast<const char*>(blob.getBlob()), blob.getBytes()),
                crypto::kHistoryLabel, stored);
            // Only the sender matters here, so a record without a createdAt may take an empty one.
            taken = parseStoredRecord(stored, {}).senderDeviceId != message.senderDeviceId;
        } catch (const Error&) {
        }
    }
    // SQLite refuses to bind a statement that still stands on a row, so it is reset before the
    // next message is looked up.
    find.reset();
    return taken;
}

StoredBatch SqliteHistoryStore::addNow(std::vector<LocalMessage> messages) {
    // Acts are applied once the batch's other messages are in, so that an act may
    // follow its target in one batch.
    std::vector<LocalMessage> acts;
    std::vector<LocalMessage> added;
    added.reserve(messages.size());
    // Each list keeps the order of the batch, so two acts on one message are handed on in the
    // order they came.
    for (LocalMessage& message : messages) {
        (ActApplier::isAct(message) ? acts : added).push_back(std::move(message));
    }
    withDatabase(kReadAction, [&] {
        // Message ids are chosen by their senders: one can take another's.
        SQLite::Statement find(*m_db, "SELECT blob FROM messages WHERE id = ?");
        for (LocalMessage& message : added) {
            if (takenByAnother(find, message)) {
                // The id changes before the message is sealed, so the sealed record and its row
                // carry the same one. The message is kept under the new id and the other device's
                // row stays untouched.
                message.id = divertedId(message);
            }
        }
    });
    // Seal first, so the write transaction holds the database only for the inserts.
    std::vector<QByteArray> blobs;
    blobs.reserve(added.size());
    for (const LocalMessage& message : added) {
        blobs.push_back(seal(message));
    }
    StoredBatch batch;
    withDatabase(kWriteAction, [&] {
        // The write lock is taken up front. A transaction that began by reading could be refused
        // when it turned to writing, with part of the work done.
        SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(
            *m_db, "INSERT OR REPLACE INTO messages (id, groupId, at, blob) VALUES (?, ?, ?, ?)");
        for (std::size_t i = 0; i < added.size(); ++i) {
            // SQLite reads these buffers in place during exec, so `added` and `blobs` must not
            // change before it. That is why `added` is moved into the batch only after the loop.
            insert.bindNoCopy(1, added[i].id);
            insert.bindNoCopy(2, added[i].groupId);
            insert.bindNoCopy(3, added[i].createdAt);
            insert.bindNoCopy(4, blobs[i].constData(), static_cast<int>(blobs[i].size()));
            insert.exec();
            insert.reset();
        }
        batch.added = std::move(added);
        // With no act in the batch and none waiting, the work ends here, and the applier is not
        // built at all.
        if (acts.empty() && !hasPendingActs()) {
            transaction.commit();
            return;
        }
        ActApplier applier(*m_db, m_key.view());
        // These are the ids as stored, diverted ones included: an act waiting for "m1" is not
        // looked up for a message that was moved away from "m1".
        std::vector<std::string> ids;
        ids.reserve(batch.added.size());
        for (const LocalMessage& message : batch.added) {
            ids.push_back(message.id);
        }
        // Waiting acts came with earlier batches, so they go before those of this one. Both calls
        // are given the batch, to which the applier may add messages of its own.
        applier.apply(takePendingActs(*m_db, m_key.view(), ids), batch);
        applier.apply(std::move(acts), batch);
        // What the acts changed, as it now stands: in place when this batch added it.
        for (const std::string& id : applier.changed()) {
            std::optional<LocalMessage> now = applier.readBack(id);
            // A changed row that gives no message back is left out of the result; the rest of the
            // batch goes on.
            if (!now) {
                continue;
            }
            // For a batch holding m1 and an edit of m1, m1 is returned once, in `added`, already
            // edited. An edit of m0, stored last week, puts m0 in `changed`.
            const auto same = std::find_if(batch.added.begin(), batch.added.end(),
                                           [&id](const LocalMessage& m) { return m.id == id; });
            if (same != batch.added.end()) {
                *same = std::move(*now);
            } else {
                batch.changed.push_back(std::move(*now));
            }
        }
        // An exception before this point rolls everything back when the transaction is destroyed,
        // so messages and the acts on them are stored together or not at all.
        transaction.commit();
    });
    return batch;
}

bool SqliteHistoryStore::hasPendingActs() {
    // createSchema does not make this table, so its existence is asked first; the SELECT would
    // throw on a file without it. EXISTS stops at the first row, however many are waiting.
    return m_db->tableExists("pending_acts") &&
           m_db->execAndGet("SELECT EXISTS (SELECT 1 FROM pending_acts)").getInt() != 0;
}

QByteArray SqliteHistoryStore::seal(const LocalMessage& message) const {
    // The view passed on below does not own its bytes, so the text is kept in a variable until the
    // sealing is done.
    const std::string text = recordText(message);
    return crypto::sealLocal(m_key.view(), QByteArrayView(text), crypto::kHistoryLabel);
}

// Unlike addNow, this gives no message another id. A record is written when its id is free or when
// the stored row was itself imported; otherwise it is skipped, so a shared copy does not replace
// what this device received itself. With m1 received directly, m2 imported before and m3 unknown,
// a share of the three writes and returns m2 and m3.
std::vector<LocalMessage> SqliteHistoryStore::addImportedNow(std::vector<LocalMessage> messages) {
    std::vector<QByteArray> blobs;
    blobs.reserve(messages.size());
    for (const LocalMessage& message : messages) {
        blobs.push_back(seal(message));
    }
    std::vector<LocalMessage> written;
    withDatabase(kWriteAction, [&] {
        SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
        ActApplier applier(*m_db, m_key.view());
        SQLite::Statement find(*m_db, "SELECT blob FROM messages WHERE id = ?");
        SQLite::Statement insert(
            *m_db, "INSERT OR REPLACE INTO messages (id, groupId, at, blob) VALUES (?, ?, ?, ?)");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            find.bind(1, messages[i].id);
            if (find.executeStep()) {
                const SQLite::Column blob = find.getColumn(0);
                bool storedWasImported = false;
                try {
                    std::string stored;
                    crypto::openLocalInto(
                        m_key.view(),
                        QByteArrayView(static_cast<const char*>(blob.getBlob()), blob.getBytes()),
                        crypto::kHistoryLabel, stored);
                    storedWasImported = parseStoredRecord(stored, {}).shared;
                } catch (const Error&) {
                    // A row this device cannot read is kept as it is.
                }
                // The read ends before the insert below, which may replace the very row it stood
                // on.
                find.reset();
                if (!storedWasImported) {
                    continue;
                }
            } else {
                find.reset();
            }
            insert.bindNoCopy(1, messages[i].id);
            insert.bindNoCopy(2, messages[i].groupId);
            insert.bindNoCopy(3, messages[i].createdAt);
            insert.bindNoCopy(4, blobs[i].constData(), static_cast<int>(blobs[i].size()));
            insert.exec();
            insert.reset();
            // The unowned bindings and the reactions are both done with messages[i] before it is
            // moved out on the next line.
            applier.addSharedReactions(messages[i]);
            written.push_back(std::move(messages[i]));
        }
        std::vector<std::string> ids;
        ids.reserve(written.size());
        for (const LocalMessage& message : written) {
            ids.push_back(message.id);
        }
        StoredBatch batch;
        applier.apply(takePendingActs(*m_db, m_key.view(), ids), batch);
        for (LocalMessage& message : written) {
            // A message is read back when an act changed it or when it brought reactions, so that
            // the caller gets what the tables now hold. The others are returned as they came.
            // Reading back happens before the commit, on the same connection, which sees its own
            // writes.
            if (applier.changed().count(message.id) != 0 || !message.reactions.empty()) {
                if (std::optional<LocalMessage> now = applier.readBack(message.id)) {
                    message = std::move(*now);
                }
            }
        }
        transaction.commit();
        // An act kept as a text is an ordinary record of the share.
        for (LocalMessage& message : batch.added) {
            written.push_back(std::move(message));
        }
    });
    return written;
}

std::vector<LocalMessage> SqliteHistoryStore::listNow(const std::string& groupId) {
    std::vector<LocalMessage> messages;
    // One opener serves the whole listing, so its buffers are reused from row to row. A row that
    // gives no message is left out of the list and stays in the file.
    RowOpener opener(m_key.view());
    withDatabase(kReadAction, [&] {
        SQLite::Statement select(
            *m_db, "SELECT at, blob FROM messages WHERE groupId = ? ORDER BY groupId, id");
        select.bind(1, groupId);
        while (select.executeStep()) {
            const SQLite::Column at = select.getColumn(0);
            const SQLite::Column blob = select.getColumn(1);
            // A time that is not stored as text is passed on as empty rather than converted.
            const char* atText = at.isText() ? at.getText() : "";
            if (auto message = opener.open(
                    QByteArrayView(static_cast<const char*>(blob.getBlob()), blob.getBytes()),
                    std::string_view(atText, at.isText() ? at.getBytes() : 0))) {
                messages.push_back(std::move(*message));
            }
        }
    });
    // Read once the rows are all in, in one query for the group instead of one for each message.
    std::map<std::string, std::vector<Reaction>> reactions =
        withDatabase(kReadAction, [&] { return reactionsInGroup(*m_db, m_key.view(), groupId); });
    if (!reactions.empty()) {
        for (LocalMessage& message : messages) {
            // Reactions found in the table replace those the record held; a message without an
            // entry keeps its own.
            if (const auto it = reactions.find(message.id); it != reactions.end()) {
                message.reactions = std::move(it->second);
            }
        }
    }
    // Rows come in id order, which is usually time order already.
    const auto byTime = [](const LocalMessage& a, const LocalMessage& b) {
        // Times are compared as text, which follows time when they share one fixed format:
        // "2024-01-02" comes after "2024-01-01", and an empty time comes first.
        return a.createdAt < b.createdAt;
    };
    if (!std::is_sorted(messages.begin(), messages.end(), byTime)) {
        // Stable, so messages with equal times keep the ascending id order of the query.
        std::stable_sort(messages.begin(), messages.end(), byTime);
    }
    return messages;
}

void SqliteHistoryStore::wipeNow(const std::optional<std::string>& groupId) {
    withDatabase(kWriteAction, [&] {
        SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
        // Without a group, the messages of every group go. The acts are wiped in the same
        // transaction, so a stop between the two steps cannot leave acts whose messages are gone.
        if (groupId) {
            SQLite::Statement remove(*m_db, "DELETE FROM messages WHERE groupId = ?");
            remove.bind(1, *groupId);
            remove.exec();
        } else {
            m_db->exec("DELETE FROM messages");
        }
        wipeActs(*m_db, groupId);
        transaction.commit();
    });
}

QCoro::Task<StoredBatch> SqliteHistoryStore::addMessages(std::vector<LocalMessage> messages) {
    // There is no co_await in the body, so it runs to its end in one go and two calls from the
    // same thread cannot interleave on m_db.
    co_return addNow(std::move(messages));
}

QCoro::Task<std::vector<LocalMessage>>
SqliteHistoryStore::addImported(std::vector<LocalMessage> messages) {
    co_return addImportedNow(std::move(messages));
}

QCoro::Task<std::vector<LocalMessage>> SqliteHistoryStore::listMessages(std::string groupId) {
    co_return listNow(groupId);
}

QCoro::Task<std::vector<SearchHit>> SqliteHistoryStore::search(HistorySearch search,
                                                               std::stop_token stop) {
    // A QPromise cannot be copied. Sharing it lets the task be copied and keeps the promise alive
    // until the worker is done, whatever becomes of this coroutine.
    auto promise = std::make_shared<QPromise<std::vector<SearchHit>>>();
    QFuture<std::vector<SearchHit>> future = promise->future();
    promise->start();
    // The task captures values and not `this`, so it touches neither m_db nor the store, which may
    // be gone before a long search ends.
    QThreadPool::globalInstance()->start(
        [promise, path = m_path, key = m_key, search = std::move(search), stop]() {
            try {
                promise->addResult(searchHistoryFile(path, key.view(), search, stop));
            } catch (...) {
                // An exception that left a pool task would end the program. Kept in the promise,
                // it is thrown again at the co_await.
                promise->setException(std::current_exception());
            }
            // Reached after a result and after an exception alike; without it the waiting
            // coroutine would not resume.
            promise->finish();
        });
    co_return co_await future;
}

QCoro::Task<void> SqliteHistoryStore::wipe(std::optional<std::string> groupId) {
    wipeNow(groupId);
    co_return;
}

QCoro::Task<std::optional<std::string>> SqliteHistoryStore::getPin(std::string deviceId) {
    try {
        SQLite::Statement select(*m_db, "SELECT signPk FROM pins WHERE deviceId = ?");
        select.bind(1, deviceId);
        if (select.executeStep()) {
            co_return select.getColumn(0).getString();
        }
    } catch (const std::exception&) {
        // A pin that cannot be read is treated as no pin; the member list decides.
    }
    co_return std::nullopt;
}

QCoro::Task<void> SqliteHistoryStore::setPin(std::string deviceId, std::string signPk) {
    withDatabase(kWriteAction, [&] {
        SQLite::Transaction transaction(*m_db, SQLite::TransactionBehavior::IMMEDIATE);
        // A device has one pin, so a second call for the same device replaces the key kept before.
        SQLite::Statement insert(*m_db,
                                 "INSERT OR REPLACE INTO pins (deviceId, signPk) VALUES (?, ?)");
        insert.bind(1, deviceId);
        insert.bind(2, signPk);
        insert.exec();
        transaction.commit();
    });
    co_return;
}

QCoro::Task<void> SqliteHistoryStore::keepOffer(KeptOffer offer) {
    withDatabase(kWriteAction, [&] { keepOfferIn(*m_db, m_key.view(), offer); });
    co_return;
}

QCoro::Task<std::vector<KeptOffer>> SqliteHistoryStore::keptOffers() {
    co_return withDatabase(kReadAction, [&] { return keptOffersIn(*m_db, m_key.view()); });
}

QCoro::Task<void> SqliteHistoryStore::forgetOffers(std::optional<std::string> id) {
    withDatabase(kWriteAction, [&] { forgetOffersIn(*m_db, id); });
    co_return;
}

QCoro::Task<std::map<std::string, std::string>> SqliteHistoryStore::notificationModes() {
    // Declared outside the try: if reading fails halfway, the modes read so far are still
    // returned.
    std::map<std::string, std::string> modes;
    try {
        // The table is made by the first choice, so a file without it is an ordinary case and
        // gives an empty map.
        if (m_db->tableExists("notification_modes")) {
            SQLite::Statement select(*m_db, "SELECT groupId, mode FROM notification_modes");
            while (select.executeStep()) {
                modes[select.getColumn(0).getString()] = select.getColumn(1).getString();
            }
        }
    } catch (const std::exception&) {
        // Unreadable: every group notifies as it would without a choice.
    }
    co_return modes;
}

QCoro::Task<void> SqliteHistoryStore::setNotificationMode(std::string groupId, std::string mode) {
    // No transaction joins the two statements: a table left empty by a failure between them reads
    // as no choice made.
    withDatabase(kWriteAction, [&] {
        // Made by the first choice, so that an older program's file keeps its tables.
        m_db->exec("CREATE TABLE IF NOT EXISTS notification_modes ("
                   " groupId TEXT PRIMARY KEY, mode TEXT NOT NULL)");
        SQLite::Statement write(
            *m_db, "INSERT OR REPLACE INTO notification_modes (groupId, mode) VALUES (?, ?)");
        write.bind(1, groupId);
        write.bind(2, mode);
        write.exec();
    });
    co_return;
}

} // namespace tw::storage
