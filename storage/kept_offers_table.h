#pragma once

// The table of kept offers inside a history database, each row sealed under the
// history key. It is made by the first offer kept: a history file that never
// held one keeps the tables it had, for any version of the program.

#include "crypto/secret_bytes.h"
#include "storage/kept_offer.h"

#include <optional>
#include <vector>

namespace SQLite {
class Database;
} // namespace SQLite

namespace tw::storage {

// Replaces any kept offer of the same id.
void keepOfferIn(SQLite::Database& db, QByteArrayView key, const KeptOffer& offer);
// Rows that do not open or do not read are left out.
[[nodiscard]] std::vector<KeptOffer> keptOffersIn(SQLite::Database& db, QByteArrayView key);
// One offer, or every one.
void forgetOffersIn(SQLite::Database& db, const std::optional<std::string>& id);

} // namespace tw::storage
