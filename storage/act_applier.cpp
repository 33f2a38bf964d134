/*
 * Carries out edits, deletions and reactions on the sealed message rows of the local database.
 * `apply` looks up each act's target, lets `judgeAct` decide, and then rewrites the target, stores
 * the act as a message of its own, or keeps it pending when the target is not there. Messages
 * written on the way are also held in memory, so that later acts of the batch build on them.
 * Reactions live in rows of their own and are joined to their message only in `readBack`.
 */
#include "storage/act_applier.h"

#include "crypto/local_seal.h"
#include "storage/act_rules.h"
#include "storage/acts_tables.h"
#include "storage/record_writer.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace tw::storage {

namespace {

QByteArrayView blobOf(const SQLite::Column& column) {
    return {static_cast<const char*>(column.getBlob()), column.getBytes()};
}

} // namespace

ActApplier::ActApplier(SQLite::Database& db, QByteArrayView key)
    : m_db(db)
    , m_key(key)
    , m_opener(key)
    , m_find(std::make_unique<SQLite::Statement>(db, "SELECT at, blob FROM messages WHERE id = ?"))
    , m_write(std::make_unique<SQLite::Statement>(
          db, "INSERT OR REPLACE INTO messages (id, groupId, at, blob) VALUES (?, ?, ?, ?)")) {}

ActApplier::~ActApplier() = default;

bool ActApplier::isAct(const LocalMessage& message) {
    // A message with a canonical text is not an act, whatever its extras say.
    return !message.localNotice && !message.plain.canonicalText() &&
           crypto::readExtras(message.plain).act.kind != crypto::ActKind::None;
}

std::optional<LocalMessage> ActApplier::find(const std::string& id) {
    if (const auto written = m_written.find(id); written != m_written.end()) {
        return written->second;
    }
    m_find->bind(1, id);
    std::optional<LocalMessage> found;
    if (m_find->executeStep()) {
        const SQLite::Column at = m_find->getColumn(0);
        found = m_opener.open(blobOf(m_find->getColumn(1)),
                              at.isText() ? std::string_view(at.getText(), at.getBytes())
                                          : std::string_view());
    }
    // The statement is shared by all lookups and must be reset before its next bind. Getting here
    // also ends the use of the column data, which is valid only until then.
    m_find->reset();
    return found;
}

void ActApplier::write(const LocalMessage& message) {
    const std::string text = recordText(message);
    const QByteArray blob = crypto::sealLocal(m_key, QByteArrayView(text), crypto::kHistoryLabel);
    m_write->bind(1, message.id);
    m_write->bind(2, message.groupId);
    m_write->bind(3, message.createdAt);
    m_write->bind(4, blob.constData(), static_cast<int>(blob.size()));
    m_write->exec();
    m_write->reset();
    m_written[message.id] = message;
}

void ActApplier::makeTables() {
    // The tables must exist before the statements naming them can be prepared, so both wait for
    // the first need.
    if (!m_tablesMade) {
        makeActTables(m_db);
        // The upsert keeps the row's rowid, so a reaction set again keeps its place in the order
        // `readBack` gives.
        m_addReaction = std::make_unique<SQLite::Statement>(
            m_db, "INSERT INTO reactions (id, messageId, groupId, blob) VALUES (?, ?, ?, ?)"
                  " ON CONFLICT (id) DO UPDATE SET blob = excluded.blob");
        m_dropReaction =
            std::make_unique<SQLite::Statement>(m_db, "DELETE FROM reactions WHERE id = ?");
        m_reactionsOf = std::make_unique<SQLite::Statement>(
            m_db, "SELECT blob FROM reactions WHERE messageId = ? ORDER BY rowid");
        m_hasReaction =
            std::make_unique<SQLite::Statement>(m_db, "SELECT 1 FROM reactions WHERE id = ?");
        m_tablesMade = true;
    }
}

void ActApplier::putReaction(const LocalMessage& target, const Reaction& reaction, bool present) {
    makeTables();
    const std::string id = reactionRowId(target.id, reaction);
    if (!present) {
        m_dropReaction->bind(1, id);
        m_dropReaction->exec();
        m_dropReaction->reset();
        return;
    }
    const QByteArray blob = sealReaction(m_key, target.id, reaction);
    m_addReaction->bind(1, id);
    m_addReaction->bind(2, target.id);
    m_addReaction->bind(3, target.groupId);
    m_addReaction->bind(4, blob.constData(), static_cast<int>(blob.size()));
    m_addReaction->exec();
    m_addReaction->reset();
}

void ActApplier::apply(std::vector<LocalMessage> acts, StoredBatch& batch) {
    for (LocalMessage& act : acts) {
        const crypto::MessageAct what = crypto::readExtras(act.plain).act;
        std::optional<LocalMessage> target = find(what.targetId);
        if (!target) {
            // The target may still arrive in a later batch; the act is stored under the id it
            // waits for.
            makeTables();
            keepPendingAct(m_db, m_key, act, what.targetId);
            continue;
        }
        switch (judgeAct(act, what, *target)) {
        case ActVerdict::Ignore:
            break;
        // The same id from the same device is the same message come again, and simply overwrites
        // its row.
        case ActVerdict::AsText:
            // Under its own id, unless another device's message holds that id.
            if (const auto same = find(act.id);
                same && same->senderDeviceId != act.senderDeviceId) {
                act.id = divertedId(act);
            }
            write(act);
            batch.added.push_back(std::move(act));
            break;
        case ActVerdict::Apply:
            applyOne(act, what, std::move(*target), batch);
            // Texts kept above are reported through `batch.added` instead, not as changed.
            m_changed.insert(what.targetId);
            break;
        }
    }
}

void ActApplier::applyOne(const LocalMessage& act, const crypto::MessageAct& what,
                          LocalMessage target, StoredBatch& batch) {
    switch (what.kind) {
    case crypto::ActKind::Edit:
        write(withEdit(std::move(target), act));
        break;
    case crypto::ActKind::Delete:
        // Has to be read before `withDeletion` replaces the payload, which takes the file id with
        // it. Only the user's own files are listed for withdrawal.
        if (const auto file = target.plain.as<crypto::FilePayload>(); file && target.mine) {
            batch.withdrawnFiles.push_back(file->fileId);
        }
        removeReactionsOf(m_db, target.id);
        write(withDeletion(std::move(target)));
        break;
    case crypto::ActKind::Reaction: {
        // The message row is not rewritten: adding or removing touches just the row whose id is
        // made from the target and this reaction.
        const auto emoji = act.plain.as<crypto::TextPayload>();
        putReaction(target,
                    Reaction{act.senderUserId, act.senderName, emoji ? emoji->text : std::string()},
                    !what.remove);
        break;
    }
    case crypto::ActKind::None:
        break;
    }
}

void ActApplier::addSharedReactions(const LocalMessage& message) {
    if (message.reactions.empty()) {
        return;
    }
    makeTables();
    for (const Reaction& reaction : message.reactions) {
        // A reaction already held is left as it is, whereas `putReaction` alone would overwrite
        // its blob.
        m_hasReaction->bind(1, reactionRowId(message.id, reaction));
        const bool held = m_hasReaction->executeStep();
        m_hasReaction->reset();
        if (!held) {
            putReaction(message, reaction, true);
        }
    }
}

std::optional<LocalMessage> ActApplier::readBack(const std::string& id) {
    std::optional<LocalMessage> now = find(id);
    // With no reactions table there is nothing to join, and a mere read does not create one. The
    // check on the database is needed because an earlier batch may have made the table.
    if (!now || (!m_tablesMade && !m_db.tableExists("reactions"))) {
        return now;
    }
    makeTables();
    m_reactionsOf->bind(1, id);
    while (m_reactionsOf->executeStep()) {
        // A row that cannot be opened is left out, and the others are still returned.
        if (auto reaction = openReaction(m_key, m_reactionsOf->getColumn(0), id)) {
            now->reactions.push_back(std::move(*reaction));
        }
    }
    m_reactionsOf->reset();
    return now;
}

} // namespace tw::storage
