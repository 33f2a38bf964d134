#include "server/config_file.h"

#include "crypto/error.h"

#include <QFile>
#include <QStringList>

namespace tw::server {

std::map<QString, QString> readConfigFile(const QString& path, const QStringList& known) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw Error("Configuration illisible : " + path.toStdString());
    }
    std::map<QString, QString> values;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const QString where = path + QStringLiteral(", ligne ") + QString::number(number);
        if (equals <= 0) {
            throw Error("Configuration : « clé = valeur » attendu (" + where.toStdString() + ")");
        }
        const QString key = line.left(equals).trimmed();
        if (!known.contains(key)) {
            throw Error("Configuration : clé inconnue « " + key.toStdString() + " » (" +
                        where.toStdString() + ")");
        }
        values[key] = line.mid(equals + 1).trimmed();
    }
    return values;
}

} // namespace tw::server
