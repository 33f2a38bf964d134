/*
 * Reads a file of "key = value" lines into a map that keeps each value with its line number.
 * Reading is strict: the first line that breaks a rule throws, naming the path and line, and no
 * partial result is returned. where() gives the same kind of place afterwards, for a value found
 * wrong later.
 */
#include "server/config_file.h"

#include "core/error.h"

#include <QFile>
#include <QStringDecoder>

namespace tw::server {

namespace {

std::string location(const QString& path, int line) {
    return "(" + path.toStdString() + ", ligne " + std::to_string(line) + ")";
}

} // namespace

std::string ConfigFile::where(const QString& key) const {
    const auto found = values.find(key);
    return location(path, found == values.end() ? 0 : found->second.line);
}

ConfigFile readConfigFile(const QString& path, const QStringList& known) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error("Configuration illisible : " + path.toStdString());
    }
    ConfigFile config{path, {}};
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const auto refuse = [&](const std::string& what) {
            throw Error("Configuration : " + what + " " + location(path, number));
        };
        // One byte more than allowed, and the end of line, tell a line too long.
        QByteArray raw = file.readLine(kMaxConfigLineBytes + 2);
        if (raw.endsWith('\n')) {
            raw.chop(raw.endsWith("\r\n") ? 2 : 1);
        } else if (raw.size() > kMaxConfigLineBytes) {
            refuse("ligne trop longue");
        }
        // Still needed after the check above: with a limit of 10, 11 bytes and "\n" fit the 12
        // read.
        if (raw.size() > kMaxConfigLineBytes) {
            refuse("ligne trop longue");
        }
        if (raw.contains('\0')) {
            refuse("caractère nul");
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = QString(utf8(raw)).trimmed();
        // Known only once the text has been decoded, hence after the conversion.
        if (utf8.hasError()) {
            refuse("texte UTF-8 attendu");
        }
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // -1 is no sign at all, 0 an empty key.
        if (equals <= 0) {
            refuse("« clé = valeur » attendu");
        }
        const QString key = line.left(equals).trimmed();
        if (!known.contains(key)) {
            refuse("clé inconnue « " + key.toStdString() + " »");
        }
        // The first "=" splits, so "a = b=c" gives "b=c"; a repeated key keeps its last value and
        // line.
        config.values[key] = ConfigValue{line.mid(equals + 1).trimmed(), number};
    }
    return config;
}

} // namespace tw::server
