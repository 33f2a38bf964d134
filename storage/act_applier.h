#pragma once

// Applies the acts of one batch inside the write transaction its caller holds:
// each act finds the message it names, and changes it, is kept as the text it
// also is, or waits for it (see `judgeAct`). Its statements are prepared once
// for the batch, and the tables of acts made at most once.

#include "crypto/message_acts.h"
#include "storage/history_store.h"
#include "storage/row_opener.h"

#include <QByteArrayView>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tw::storage {

class ActApplier {
public:
    // `key` must outlive the applier.
    ActApplier(SQLite::Database& db, QByteArrayView key);
    ~ActApplier();
    ActApplier(const ActApplier&) = delete;
    ActApplier& operator=(const ActApplier&) = delete;

    // Whether the message is an act at all (an edit, a deletion, a reaction).
    [[nodiscard]] static bool isAct(const LocalMessage& message);

    // In the order given; an act kept as a text goes to `batch.added`.
    void apply(std::vector<LocalMessage> acts, StoredBatch& batch);
    // The ids of the messages the acts changed.
    [[nodiscard]] const std::set<std::string>& changed() const { return m_changed; }
    // A message the acts changed, as it now stands, with its reactions.
    [[nodiscard]] std::optional<LocalMessage> readBack(const std::string& id);
    // The reactions a shared record brings that this device has none of for that
    // user and emoji.
    void addSharedReactions(const LocalMessage& message);

private:
    void applyOne(const LocalMessage& act, const crypto::MessageAct& what, LocalMessage target,
                  StoredBatch& batch);
    [[nodiscard]] std::optional<LocalMessage> find(const std::string& id);
    void write(const LocalMessage& message);
    void putReaction(const LocalMessage& target, const Reaction& reaction, bool present);
    void makeTables();

    SQLite::Database& m_db;
    QByteArrayView m_key;
    RowOpener m_opener;
    std::unique_ptr<SQLite::Statement> m_find;
    std::unique_ptr<SQLite::Statement> m_write;
    std::unique_ptr<SQLite::Statement> m_addReaction;
    std::unique_ptr<SQLite::Statement> m_dropReaction;
    std::unique_ptr<SQLite::Statement> m_reactionsOf;
    std::unique_ptr<SQLite::Statement> m_hasReaction;
    std::set<std::string> m_changed;
    // The messages changed so far, as written: the next act on one starts from it.
    std::map<std::string, LocalMessage> m_written;
    bool m_tablesMade = false;
};

} // namespace tw::storage
