// Backups of a running server and their restoration: on SQLite with the server's
// own backup and restore, on PostgreSQL with pg_dump and pg_restore as the
// manual gives them. Either way the accounts sign in again and what was queued
// is delivered, once.

#include "server/database.h"
#include "server_fixture.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tw::test;
using tw::Json;

namespace {

// What a finished program left: its exit code, or -1 if it crashed, and its standard and error
// output merged, so a message is found whichever stream it went to.
struct Ran {
    int status = -1;
    std::string output;
};

// Fixture shared by both databases: a null postgres means the server runs on SQLite.
class BackupTest : public ServerTest {
protected:
    // Runs a program to its end while this process's server goes on answering.
    static Ran runProgram(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
        // Polled rather than left to waitForFinished, which would block this thread and whatever
        // the server in this process needs from it.
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000));
        // exitCode() means something only after a normal exit, hence the -1 for a crash.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAll().toStdString()};
    }

    static Ran server(const QStringList& arguments) {
        return runProgram(QStringLiteral(TW_SERVER_BINARY), arguments);
    }

    // Takes the last version folder by name: with "15" and "16" installed, pg_dump becomes
    // /usr/lib/postgresql/16/bin/pg_dump. pg_dump refuses a server newer than itself, so an older
    // one could fail. With no such folder the bare name is left to the PATH.
    static QString postgresProgram(const QString& name) {
        const QStringList versions =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        return versions.isEmpty() ? name
                                  : "/usr/lib/postgresql/" + versions.back() + "/bin/" + name;
    }

    // Signs in as the device the user registered with, by its id and keys, because messages are
    // queued per device and another one would not see bob's. A failed sign-in is recorded without
    // stopping the test, and gives an empty token.
    std::string signIn(const TestUser& user) {
        const Response answer = call(
            "POST", "/v1/auth/login",
            Json{{"username", user.username},
                 {"password", "motdepasse-solide"},
                 {"deviceId", user.deviceId},
                 {"device",
                  {{"name", "PC"}, {"signPk", user.keys.signPk}, {"boxPk", user.keys.boxPk}}}});
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body.value("token", "");
    }

    // Holds the archive and, on SQLite, the restored data folder that the restarted server runs
    // on.
    QTemporaryDir backups;
};

} // namespace

TEST_F(BackupTest, ABackupTakenWhileServingRestoresWithItsQueueDeliveredOnce) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const std::string group = groupWith(awa, {bob}).id;
    const Response kept = post(awa, group, {bob.deviceId});
    ASSERT_EQ(kept.status, 201);

    const QString archive = backups.filePath(postgres ? "tarnwell.dump" : "tarnwell.sqlite3");
    // Declared outside the branch because the restarted server uses this database until the end of
    // the test.
    std::unique_ptr<ThrowawayDatabase> restored;
    if (postgres) {
        // pg_restore reads the custom format but not a plain SQL dump.
        const Ran dump =
            runProgram(postgresProgram("pg_dump"), {"--format=custom", "--file=" + archive,
                                                    QString::fromStdString(postgres->url())});
        ASSERT_EQ(dump.status, 0) << dump.output;
        restored = ThrowawayDatabase::forThisRun();
        // Without --exit-on-error pg_restore carries on past a failed statement. --no-owner gives
        // the restored objects to the connecting user instead of the roles named in the dump.
        const Ran restore =
            runProgram(postgresProgram("pg_restore"),
                       {"--no-owner", "--exit-on-error",
                        "--dbname=" + QString::fromStdString(restored->url()), archive});
        ASSERT_EQ(restore.status, 0) << restore.output;
        config.databaseUrl = restored->url();
    } else {
        // The copy is taken from another process while this server answers.
        QProcess backup;
        backup.start(TW_SERVER_BINARY, {"backup", "--data", config.dataFolder, "--to", archive});
        ASSERT_TRUE(backup.waitForStarted());
        // state() changes only when this thread handles events, so the loop ends because they run
        // during call(). Each turn also proves that the server still answers during the copy.
        while (backup.state() != QProcess::NotRunning) {
            EXPECT_EQ(call("GET", "/ready").status, 200);
        }
        ASSERT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();
        // The copy holds everything the database does, so neither the group nor others may read
        // it.
        EXPECT_EQ(QFile(archive).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                  0);

        // The folder in use already has a database, and restore must refuse it rather than
        // overwrite it.
        const Ran intoUsed = server({"restore", "--data", config.dataFolder, "--from", archive});
        EXPECT_EQ(intoUsed.status, 1);
        EXPECT_NE(intoUsed.output.find("Restauration refusée : le dossier de données"),
                  std::string::npos)
            << intoUsed.output;
        // Only a path: the folder does not exist yet and restore has to create it. The accent
        // checks that such a name survives the command line.
        const QString fresh = backups.filePath("restauré");
        const Ran restore = server({"restore", "--data", fresh, "--from", archive});
        ASSERT_EQ(restore.status, 0) << restore.output;
        config.dataFolder = fresh;
    }
    // Tells the restored state from the old one: bob's inbox would hold two messages if the server
    // had restarted on the original data, and holds one on the copy.
    ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201); // after the backup: not in it
    restartServer();

    const std::string token = signIn(bob);
    const Json inbox = call("GET", "/v1/inbox", std::nullopt, token).body;
    ASSERT_EQ(inbox.size(), 1u) << inbox.dump();
    EXPECT_EQ(inbox[0]["id"], kept.body["id"]);
    // Once acknowledged, the message must not come back, even after a new sign-in.
    ASSERT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", {kept.body["id"]}}}, token).status, 200);
    EXPECT_TRUE(call("GET", "/v1/inbox", std::nullopt, signIn(bob)).body.empty());
    EXPECT_EQ(signIn(awa).empty(), false);
    stopServer(); // before the restored database is dropped
}

TEST_F(BackupTest, WhatCannotBeBackedUpOrRestoredIsSaid) {
    const QString archive = backups.filePath("copie.sqlite3");
    const QString notABackup = backups.filePath("texte.sqlite3");
    {
        // The inner block closes the file, so its bytes are on disk before the server reads it.
        QFile file(notABackup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ceci n'est pas une base");
    }
    // Never created here, so the first cases run against a data folder that does not exist.
    const QString empty = backups.filePath("vide");
    // Each command line must end with status 1 and a message holding this text. The PostgreSQL
    // case expects advice to use pg_dump, not a connection error.
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{"backup", "--data", empty}, "backup attend --to FICHIER"},
        {{"backup", "--data", empty, "--to", archive}, "Sauvegarde : aucune base du serveur"},
        {{"restore", "--data", empty, "--from", notABackup}, "Restauration impossible"},
        {{"restore", "--data", empty, "--from", backups.filePath("absente")},
         "Restauration : fichier introuvable"},
        {{"backup", "--database", "postgresql://tw@db/tarnwell", "--to", archive},
         "Sauvegarde : la base est sur PostgreSQL, sauvegarde-la avec pg_dump"},
        {{"--to", archive}, "--to et --from s'emploient avec « backup » et « restore »"},
        {{"sauvegarde"}, "Argument inattendu : sauvegarde"},
    };
    for (const auto& c : cases) {
        const Ran run = server(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString();
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
    // Two of the cases name this path as the target of a backup; neither may leave a file there.
    EXPECT_FALSE(QFile::exists(archive));
    // Nothing half-made is left in a folder a restore refused.
    EXPECT_TRUE(QDir(empty).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
