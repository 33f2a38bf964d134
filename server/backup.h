#pragma once

// Copies of a SQLite server's database: made while the server runs (SQLite's
// online backup, which reads one consistent state as the server goes on
// writing), and put back into an empty data folder. A PostgreSQL server is
// backed up with pg_dump and pg_restore instead.

#include "server/server_config.h"

#include <QString>

namespace tw::server {

// Writes the database of `config`'s data folder to `to`, whole and checked,
// replacing any file there only once the copy is complete. Throws tw::Error.
void backupDatabase(const ServerConfig& config, const QString& to);

// Puts the backup `from` into `config`'s data folder, which must be empty or
// absent. Throws tw::Error with a French reason otherwise.
void restoreDatabase(const ServerConfig& config, const QString& from);

} // namespace tw::server
