#pragma once

// The server's command line and configuration file, read into a ServerConfig.

#include "server/server_config.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tw::server {

enum class ServerTask {
    Serve,
    Backup,  // "backup --to FILE"
    Restore, // "restore --from FILE"
};

struct ServerOptions {
    std::optional<ServerConfig> config; // absent when only `text` is to be printed
    QString text;                       // --help or --version
    ServerTask task = ServerTask::Serve;
    QString archive = {}; // the backup written or read
};

// `arguments` as main() has them, the program's name first. Every value is
// checked as it is read; a wrong one throws tw::Error with a French text naming
// the option, or the file and line it came from.
[[nodiscard]] ServerOptions parseServerOptions(const QStringList& arguments);

} // namespace tw::server
