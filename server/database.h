#pragma once

#include <QString>

#include <SQLiteCpp/Database.h>
#include <memory>

namespace tw::server {

inline constexpr int kServerSchemaVersion = 4;

// Opens (creating or migrating) the server's database in `folder`; a database of
// a newer schema is refused.
[[nodiscard]] std::unique_ptr<SQLite::Database> openServerDatabase(const QString& folder);

} // namespace tw::server
