#pragma once

// The server's configuration file: "clé = valeur" lines, "#" comments. The keys
// are the names of the command-line options, which win over the file.

#include <QString>
#include <QStringList>

#include <map>

namespace tw::server {

struct ConfigValue {
    QString text;
    int line = 0;
};

struct ConfigFile {
    QString path;
    std::map<QString, ConfigValue> values;

    // "(chemin, ligne N)" for the line that gave `key`, for error texts.
    [[nodiscard]] std::string where(const QString& key) const;
};

// Longer lines are refused: no value of this file comes near it.
inline constexpr qsizetype kMaxConfigLineBytes = 4096;

// Throws tw::Error (French, naming the file and the line) for an unreadable file,
// a NUL byte, text that is not UTF-8, a line longer than kMaxConfigLineBytes, a
// line without "=", or a key that is not one of `known`.
[[nodiscard]] ConfigFile readConfigFile(const QString& path, const QStringList& known);

} // namespace tw::server
