#pragma once

#include "server/server_config.h"
#include "server/sql/database.h"

#include <memory>

namespace tw::server {

inline constexpr int kServerSchemaVersion = 7;

// Opens the server's database, creating or migrating its schema: PostgreSQL at
// `databaseUrl` when set, else SQLite in `dataFolder`. A database of a newer
// schema is refused. Throws tw::Error with a French reason.
[[nodiscard]] std::unique_ptr<sql::Database> openServerDatabase(const ServerConfig& config);

// Where a SQLite server keeps its database in its data folder.
[[nodiscard]] QString serverDatabaseFile(const ServerConfig& config);

} // namespace tw::server
