/*
 * Keeps, lists and deletes offers in an SQLite table whose rows pair a clear id with a sealed JSON
 * record. Reading and deleting first check that the table exists, since only keeping an offer
 * creates it.
 */
#include "storage/kept_offers_table.h"

#include "core/error.h"
#include "crypto/local_seal.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace tw::storage {

namespace {

bool hasTable(SQLite::Database& db) {
    return db.tableExists("offers");
}

} // namespace

void keepOfferIn(SQLite::Database& db, QByteArrayView key, const KeptOffer& offer) {
    // Serialising and sealing come before the transaction, so a failure there leaves the database
    // untouched and the write lock is held only briefly.
    const std::string text = json::dump(offer.toJson());
    const QByteArray blob = crypto::sealLocal(key, QByteArrayView(text), kKeptOfferLabel);
    // Takes the write lock at once; an exception before commit() rolls back both the table
    // creation and the row.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    db.exec("CREATE TABLE IF NOT EXISTS offers (id TEXT PRIMARY KEY, blob BLOB NOT NULL)");
    SQLite::Statement insert(db, "INSERT OR REPLACE INTO offers (id, blob) VALUES (?, ?)");
    insert.bind(1, offer.id);
    insert.bind(2, blob.constData(), static_cast<int>(blob.size()));
    insert.exec();
    transaction.commit();
}

std::vector<KeptOffer> keptOffersIn(SQLite::Database& db, QByteArrayView key) {
    std::vector<KeptOffer> offers;
    if (!hasTable(db)) {
        return offers;
    }
    SQLite::Statement select(db, "SELECT id, blob FROM offers ORDER BY id");
    while (select.executeStep()) {
        const SQLite::Column blob = select.getColumn(1);
        // The try sits inside the loop so that one bad row costs only itself and the later ones
        // are still read.
        try {
            std::string text;
            crypto::openLocalInto(
                key, QByteArrayView(static_cast<const char*>(blob.getBlob()), blob.getBytes()),
                kKeptOfferLabel, text);
            KeptOffer offer = KeptOffer::fromJson(json::parse(text));
            // A row moved under another id is not that offer.
            if (offer.id == select.getColumn(0).getString()) {
                offers.push_back(std::move(offer));
            }
        } catch (const Error&) {
            // Damaged or sealed under another key: that offer is no longer served.
        }
    }
    return offers;
}

void forgetOffersIn(SQLite::Database& db, const std::optional<std::string>& id) {
    if (!hasTable(db)) {
        return;
    }
    // Without an id the rows go but the table stays.
    if (id) {
        SQLite::Statement remove(db, "DELETE FROM offers WHERE id = ?");
        remove.bind(1, *id);
        remove.exec();
    } else {
        db.exec("DELETE FROM offers");
    }
}

} // namespace tw::storage
