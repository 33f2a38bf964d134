#pragma once

#include "crypto/secret_bytes.h"
#include "storage/history_store.h"

#include <QString>

#include <memory>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tw::storage {

inline constexpr int kHistorySchemaVersion = 1;

// The history store in one SQLite file per user: rows sealed under the
// installation's history key with the label "tarnwell/history", pins in clear.
class SqliteHistoryStore final : public HistoryStore {
public:
    // Opens or creates the database of `userId` in `folder`. Throws tw::Error when
    // the file cannot be opened, is not a database of ours, or has a newer schema.
    SqliteHistoryStore(const QString& folder, const std::string& userId, crypto::SecretBytes key);
    ~SqliteHistoryStore() override;

    QCoro::Task<StoredBatch> addMessages(std::vector<LocalMessage> messages) override;
    QCoro::Task<std::vector<LocalMessage>> addImported(std::vector<LocalMessage> messages) override;
    QCoro::Task<std::vector<LocalMessage>> listMessages(std::string groupId) override;
    // Runs on a worker of the thread pool with its own read-only connection and
    // its own copy of the key, so a long search never holds the window's thread.
    QCoro::Task<std::vector<SearchHit>> search(HistorySearch search, std::stop_token stop) override;
    QCoro::Task<void> wipe(std::optional<std::string> groupId) override;
    QCoro::Task<std::optional<std::string>> getPin(std::string deviceId) override;
    QCoro::Task<void> setPin(std::string deviceId, std::string signPk) override;
    QCoro::Task<void> keepOffer(KeptOffer offer) override;
    QCoro::Task<std::vector<KeptOffer>> keptOffers() override;
    QCoro::Task<void> forgetOffers(std::optional<std::string> id) override;
    QCoro::Task<std::map<std::string, std::string>> notificationModes() override;
    QCoro::Task<void> setNotificationMode(std::string groupId, std::string mode) override;

    // The file that holds the history of `userId` in `folder`. The id is hashed,
    // so no id can name a path outside the folder or share another id's file.
    [[nodiscard]] static QString databasePath(const QString& folder, const std::string& userId);
    [[nodiscard]] static std::string logicalName(const std::string& userId);

private:
    [[nodiscard]] StoredBatch addNow(std::vector<LocalMessage> messages);
    [[nodiscard]] bool hasPendingActs();
    [[nodiscard]] QByteArray seal(const LocalMessage& message) const;
    // Whether the message's id is that of a stored message another device sent (or
    // one this device cannot read).
    [[nodiscard]] bool takenByAnother(SQLite::Statement& find, const LocalMessage& message);
    [[nodiscard]] std::vector<LocalMessage> addImportedNow(std::vector<LocalMessage> messages);
    [[nodiscard]] std::vector<LocalMessage> listNow(const std::string& groupId);
    void wipeNow(const std::optional<std::string>& groupId);

    crypto::SecretBytes m_key;
    std::string m_path;
    std::unique_ptr<SQLite::Database> m_db;
};

} // namespace tw::storage
