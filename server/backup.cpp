/*
 * Copies a whole SQLite database from one file to another, out of the data folder or back into it.
 * Both directions take the same path: a temporary file is created beside the target, filled and
 * checked through SQLite's backup interface, then renamed over the target. Until that rename the
 * target is untouched, and a copy that fails is removed. Servers on PostgreSQL are turned away
 * first, and failures reach the caller as Error with a French text.
 */
#include "server/backup.h"

#include "core/error.h"
#include "server/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <filesystem>
#include <sqlite3.h>

namespace tw::server {

namespace {

// Used twice: as SQLite's own busy timeout and as the limit on the pauses in copyDatabase().
constexpr int kBusyMs = 10'000;

std::string text(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

// Copies `source` into the new file `target` at once (one read of one state), then
// makes the copy a file of its own (no write-ahead log beside it) and checks it.
void copyDatabase(SQLite::Database& source, const QString& target) {
    // The file already exists, empty, from temporaryBeside(); SQLite takes a file of zero bytes
    // for an empty database.
    SQLite::Database copy(target.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    copy.setBusyTimeout(kBusyMs);
    SQLite::Backup backup(copy, source);
    constexpr int kPauseMs = 10;
    // `waited` adds up the pauses only, not the time spent inside executeStep(). The last retry
    // comes at 10,010 ms, which is above kBusyMs, so a source that stays busy throws after 1,001
    // pauses.
    for (int waited = 0;; waited += kPauseMs) {
        const int result = backup.executeStep(-1);
        if (result == SQLITE_DONE) {
            break;
        }
        if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) || waited > kBusyMs) {
            throw Error("copie interrompue (" + std::string(sqlite3_errstr(result)) + ")");
        }
        QThread::msleep(kPauseMs); // a writer holds the file a moment
    }
    // The copy inherits the journal mode of its source. Left in write-ahead mode it could depend
    // on a second file, which the rename would not take along.
    copy.exec("PRAGMA journal_mode = DELETE");
    if (copy.execAndGet("PRAGMA integrity_check").getString() != "ok") {
        throw Error("la copie ne passe pas la vérification d'intégrité");
    }
}

// A new, empty file beside `path`, for a copy renamed over `path` once complete.
QString temporaryBeside(const QString& path) {
    // In the target's own folder, hence normally on the same file system, where a rename swaps the
    // file in one step.
    QTemporaryFile file(QFileInfo(path).absolutePath() + "/.tarnwell-copy-XXXXXX");
    // Otherwise the file would be deleted as `file` goes out of scope, and the caller is given
    // only its name.
    file.setAutoRemove(false);
    if (!file.open()) {
        throw Error("impossible d'écrire dans " + text(QFileInfo(path).absolutePath()) + " (" +
                    file.errorString().toStdString() + ")");
    }
    // Set while the file is still empty, so the data is never readable by others; the rename keeps
    // these permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.fileName();
}

void replace(const QString& from, const QString& to) {
    std::error_code error;
    // Replaces an existing target, which QFile::rename would refuse to do.
    std::filesystem::rename(from.toStdString(), to.toStdString(), error);
    if (error) {
        // The callers' catch blocks are already behind them at this point, so the temporary file
        // is removed here.
        QFile::remove(from);
        throw Error("impossible d'écrire " + text(to) + " (" + error.message() + ")");
    }
}

// The schema version of a server's database, or nothing when it is not one.
std::optional<int> serverSchemaOf(SQLite::Database& db) {
    // The tables are checked first because user_version exists in every SQLite file and says
    // nothing about whose it is.
    if (!db.tableExists("users") || !db.tableExists("deliveries")) {
        return std::nullopt;
    }
    return db.execAndGet("PRAGMA user_version").getInt();
}

} // namespace

void backupDatabase(const ServerConfig& config, const QString& to) {
    if (!config.databaseUrl.empty()) {
        throw Error("Sauvegarde : la base est sur PostgreSQL, sauvegarde-la avec pg_dump "
                    "(voir « man tarnwell-server »)");
    }
    const QString source = serverDatabaseFile(config);
    if (!QFileInfo(source).isFile()) {
        throw Error("Sauvegarde : aucune base du serveur dans " + text(config.dataFolder));
    }
    const QString partial = temporaryBeside(to);
    try {
        SQLite::Database db(source.toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(kBusyMs);
        copyDatabase(db, partial);
    } catch (const std::exception& e) {
        QFile::remove(partial);
        throw Error(std::string("Sauvegarde impossible : ") + e.what());
    }
    replace(partial, to);
}

void restoreDatabase(const ServerConfig& config, const QString& from) {
    if (!config.databaseUrl.empty()) {
        throw Error("Restauration : la base est sur PostgreSQL, restaure-la avec pg_restore "
                    "(voir « man tarnwell-server »)");
    }
    const QDir folder(config.dataFolder);
    // Hidden and system entries count too, so even a stray dot file stops the restore. This comes
    // before mkpath(), so a refusal creates no folder.
    if (folder.exists() &&
        !folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
             .isEmpty()) {
        throw Error("Restauration refusée : le dossier de données " + text(config.dataFolder) +
                    " n'est pas vide");
    }
    if (!QFileInfo(from).isFile()) {
        throw Error("Restauration : fichier introuvable : " + text(from));
    }
    if (!QDir().mkpath(config.dataFolder)) {
        throw Error("Dossier de données inaccessible : " + text(config.dataFolder));
    }
    // Owner only; the execute right is what lets the owner enter the folder.
    QFile::setPermissions(config.dataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target = serverDatabaseFile(config);
    const QString partial = temporaryBeside(target);
    try {
        SQLite::Database backup(from.toStdString(), SQLite::OPEN_READONLY);
        const std::optional<int> schema = serverSchemaOf(backup);
        // 0 is SQLite's default for a version never set. If kServerSchemaVersion were 7, 1 to 7
        // would pass, older ones being copied unchanged, and 8 would be refused. These errors are
        // caught below too, which removes the partial file and adds the prefix.
        if (!schema || *schema < 1) {
            throw Error(text(from) + " n'est pas une sauvegarde d'un serveur Tarnwell");
        }
        if (*schema > kServerSchemaVersion) {
            throw Error("sauvegarde d'une version plus récente du serveur (" +
                        std::to_string(*schema) + ")");
        }
        copyDatabase(backup, partial);
    } catch (const std::exception& e) {
        QFile::remove(partial);
        throw Error(std::string("Restauration impossible : ") + e.what());
    }
    replace(partial, target);
}

} // namespace tw::server
