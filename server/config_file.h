#pragma once

// The server's configuration file: "clé = valeur" lines, "#" comments. The keys
// are the names of the command-line options, which win over the file.

#include <QString>

#include <map>

namespace tw::server {

// Throws tw::Error (French) for an unreadable file, a line without "=", or a key
// that is not one of `known`.
[[nodiscard]] std::map<QString, QString> readConfigFile(const QString& path,
                                                        const QStringList& known);

} // namespace tw::server
