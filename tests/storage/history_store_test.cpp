/*
 * Runs the SQLite history store on real files in a temporary folder and checks both what it
 * returns and what it leaves on disk. Each test opens a store by user id, writes through it, and
 * often opens the same file a second time with plain SQLite, to look at the stored rows or to
 * plant a damaged one. The vault ties the stores together: it holds the one history key that seals
 * their records, so a store opened with another vault cannot read earlier rows. The later tests
 * cover files and keys that must be refused, the holder that swaps stores behind a forwarding one,
 * and kept offers.
 */
#include "common/run_task.h"
#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "history_tables.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"
#include "storage/sqlite_history_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <set>

using namespace tw::storage;
using tw::crypto::TextPayload;
using tw::test::run;

namespace {

// Sender and device are the same for every message made here, so two messages with one id count as
// the same message sent again. createdAt goes into both the payload and the record.
LocalMessage message(const std::string& id, const std::string& groupId,
                     const std::string& createdAt, const std::string& text = "bonjour") {
    return LocalMessage{
        id,       groupId, "user-a", "Awa Diallo", "device-a", false, TextPayload{text, createdAt},
        createdAt};
}

// Keeps the order of the list, so comparing its result checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<LocalMessage>& messages) {
    std::vector<std::string> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        out.push_back(m.id);
    }
    return out;
}

// Unlike a fixture with a ready store, this one leaves opening to the test, because many tests
// need several users, a second opening or a file prepared beforehand.
class HistoryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();

    // Opens a new store at each call. The same user id leads to the same file, even while an
    // earlier store on it is still alive, and the current `vault` supplies the key.
    std::shared_ptr<HistoryStore> open(const std::string& userId) {
        return run(openHistoryStore(vault, userId, folder.path()));
    }

    // Asks the store itself for the path, so the tests do not depend on how a file name is made
    // from a user id.
    std::string pathOf(const std::string& userId) {
        return SqliteHistoryStore::databasePath(folder.path(), userId).toStdString();
    }
};

} // namespace

TEST_F(HistoryStoreTest, ListsByCreatedAtThenIdAndReplacesSameId) {
    auto store = open("user-1");
    EXPECT_TRUE(run(store->listMessages("g1")).empty());

    // a and b share one time, so only the id can order them. c is the earliest at 09:00 and is
    // then stored again at 11:00, which must move it from first to last and give a, b, c.
    run(store->addMessages({message("b", "g1", "2026-01-01T10:00:00.000Z"),
                            message("c", "g1", "2026-01-01T09:00:00.000Z"),
                            message("a", "g1", "2026-01-01T10:00:00.000Z"),
                            message("z", "g2", "2026-01-01T08:00:00.000Z")}));
    run(store->addMessages({message("c", "g1", "2026-01-01T11:00:00.000Z", "modifié")}));

    const auto listed = run(store->listMessages("g1"));
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(listed.back().plain.as<TextPayload>()->text, "modifié");
    EXPECT_EQ(ids(run(store->listMessages("g2"))), std::vector<std::string>{"z"});
}

// Ids are chosen by senders: another device's message under a stored id is kept
// beside it, the same way at every delivery, and the first stays as it was.
TEST_F(HistoryStoreTest, AnotherDevicesMessageUnderAStoredIdIsKeptBesideIt) {
    auto store = open("user-1");
    run(store->addMessages({message("m", "g", "2026-01-01T10:00:00.000Z", "premier")}));
    // Same id and group as the stored message but from another device and user, so it may not
    // replace the first as a repeated delivery from the same device would.
    LocalMessage other = message("m", "g", "2026-01-01T11:00:00.000Z", "second");
    other.senderDeviceId = "device-b";
    other.senderUserId = "user-b";
    // The batch reports the message under the id it was really stored with, which the caller needs
    // in order to find it again.
    const auto stored = run(store->addMessages({other})).added;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, divertedId(other));
    EXPECT_NE(stored[0].id, "m");
    // divertedId must give the same result each time: a second delivery then lands on the diverted
    // row, and the listing stays at two messages instead of growing to three.
    run(store->addMessages({other})); // delivered again
    const auto listed = run(store->listMessages("g"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "m");
    EXPECT_EQ(listed[0].plain.as<TextPayload>()->text, "premier");
    EXPECT_EQ(listed[1].id, divertedId(other));
    EXPECT_EQ(listed[1].plain.as<TextPayload>()->text, "second");
}

TEST_F(HistoryStoreTest, KeepsEveryFieldSealedAndOnlyIdsAndTimesInClear) {
    auto store = open("user-1");
    LocalMessage imported = message("m1", "g1", "2026-01-01T10:00:00.000Z", "secret du groupe");
    // Both flags are set away from false, so the comparison of the whole record would notice one
    // that was not stored.
    imported.mine = true;
    imported.shared = true;
    run(store->addMessages({imported}));
    EXPECT_EQ(run(store->listMessages("g1")), std::vector<LocalMessage>{imported});

    QFile file(QString::fromStdString(pathOf("user-1")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    SQLite::Database db(pathOf("user-1"));
    const SQLite::Column blob = db.execAndGet("SELECT blob FROM messages");
    // The length is passed explicitly because sealed bytes may contain zeros, at which a plain C
    // string would end.
    const std::string raw(static_cast<const char*>(blob.getBlob()), blob.getBytes());
    EXPECT_EQ(raw.find("secret du groupe"), std::string::npos);
    EXPECT_EQ(raw.find("Awa"), std::string::npos);
    EXPECT_EQ(db.execAndGet("SELECT at FROM messages").getString(), "2026-01-01T10:00:00.000Z");
    EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'name'").getString(),
              "tarnwell-user-1");
    // The schema version is kept in the file itself. 1 is the version this store writes; a file
    // marked 2 is refused in a later test.
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    // WAL mode is a lasting property of the file, so this separate connection sees what the store
    // has set.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(HistoryStoreTest, TwoUsersGetTwoDatabasesUnderOneHistoryKey) {
    auto first = open("user-1");
    run(first->addMessages({message("m1", "g", "2026-01-01T00:00:00.000Z")}));
    // The key appears in the vault once a store has been opened: 32 bytes, kept as base64.
    const auto key = run(vault->get("history-key"));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(tw::crypto::fromBase64(key->view()).size(), 32);

    auto second = open("user-2");
    // Opening for a second user must reuse the key. Drawing a new one would make the rows of
    // user-1 unreadable, which the last line of the test would show.
    EXPECT_EQ(run(vault->get("history-key")), key);
    EXPECT_TRUE(run(second->listMessages("g")).empty());
    EXPECT_NE(pathOf("user-1"), pathOf("user-2"));
    EXPECT_EQ(ids(run(open("user-1")->listMessages("g"))), std::vector<std::string>{"m1"});
}

TEST_F(HistoryStoreTest, SkipsRowsThatDoNotOpenAndListsTheRest) {
    // This row is sealed under the key of the first vault, which the next line throws away.
    run(open("user-1")->addMessages({message("old", "g", "2026-01-01T00:00:00.000Z")}));
    vault = std::make_shared<Vault>(); // the history key was lost: a new one is drawn
    auto store = open("user-1");
    run(store->addMessages({message("new", "g", "2026-01-02T00:00:00.000Z")}));
    {
        SQLite::Database db(pathOf("user-1"), SQLite::OPEN_READWRITE);
        // Two bytes that are no sealed record, planted past the store. The braces close this
        // connection before the store reads again.
        db.exec("INSERT INTO messages VALUES ('junk', 'g', 'x', X'0102')");
    }
    EXPECT_EQ(ids(run(store->listMessages("g"))), std::vector<std::string>{"new"});
    SQLite::Database db(pathOf("user-1"));
    // old, junk and new: rows that cannot be opened are left out of the listing but not deleted,
    // so nothing is lost by listing with the wrong key.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM messages").getInt(), 3); // kept on disk
}

TEST_F(HistoryStoreTest, RecordWithoutTextCreatedAtTakesTheStoredTime) {
    auto store = open("user-1");
    run(store->addMessages({message("b", "g", "2026-01-02T00:00:00.000Z")}));
    // The records below are sealed by hand with the store's own key, since the store's interface
    // takes only complete messages.
    const QByteArray key = tw::crypto::fromBase64(run(vault->get("history-key"))->view());
    SQLite::Database db(pathOf("user-1"), SQLite::OPEN_READWRITE);
    for (const char* createdAt : {"", R"(,"createdAt":5)"}) {
        const std::string id = *createdAt ? "c" : "a";
        const std::string text = R"({"id":")" + id +
                                 R"(","groupId":"g","senderUserId":"u","senderName":"N",)"
                                 R"("senderDeviceId":"d","mine":false,)"
                                 R"("plain":{"t":"text","text":"x","sentAt":"s"})" +
                                 createdAt + "}";
        // The last argument must be the same label the store uses for its history; a record sealed
        // under another one would be skipped as unreadable and the test would prove nothing about
        // times.
        const QByteArray blob =
            tw::crypto::sealLocal(key, QByteArrayView(text), "tarnwell/history");
        SQLite::Statement insert(db, "INSERT INTO messages VALUES (?, 'g', ?, ?)");
        insert.bind(1, id);
        // The time is given to the row alone. One record falls before b of 2 January and the other
        // after it, so the order a, b, c can only come from this column.
        insert.bind(2, id == "a" ? "2026-01-01T00:00:00.000Z" : "2026-01-03T00:00:00.000Z");
        insert.bind(3, blob.constData(), static_cast<int>(blob.size()));
        insert.exec();
    }
    const auto listed = run(store->listMessages("g"));
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"a", "b", "c"}));
    // The time missing from the sealed record is filled in from the row, so callers still get a
    // usable createdAt.
    EXPECT_EQ(listed.front().createdAt, "2026-01-01T00:00:00.000Z");
}

TEST_F(HistoryStoreTest, BatchThatFailsMidwayLeavesNothingOfIt) {
    auto store = open("user-1");
    run(store->addMessages({message("kept", "g", "2026-01-01T00:00:00.000Z")}));
    {
        // Stands for a disk that fills up in the middle of the batch.
        SQLite::Database db(pathOf("user-1"), SQLite::OPEN_READWRITE);
        // The trigger is part of the file's schema, so it also fires for the store's connection.
        // ABORT undoes only the statement that hits it; what earlier statements of the batch wrote
        // has to be rolled back by the store.
        db.exec("CREATE TRIGGER fail BEFORE INSERT ON messages WHEN NEW.id = 'poison' "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    try {
        run(store->addMessages({message("n1", "g", "2026-01-02T00:00:00.000Z"),
                                message("poison", "g", "2026-01-03T00:00:00.000Z"),
                                message("n2", "g", "2026-01-04T00:00:00.000Z")}));
        FAIL() << "the batch was stored";
    } catch (const tw::Error& e) {
        // The user sees a French sentence followed by SQLite's own text, here the one raised by
        // the trigger.
        EXPECT_EQ(std::string(e.what()),
                  "Impossible d'enregistrer dans l'historique local : database or disk is full");
    }
    EXPECT_EQ(ids(run(store->listMessages("g"))), std::vector<std::string>{"kept"});
    // A further write must succeed, which it could not if the failed batch had left its
    // transaction open. The trigger is still there but fires for the id "poison" only.
    run(store->addMessages({message("n3", "g", "2026-01-05T00:00:00.000Z")}));
    EXPECT_EQ(ids(run(store->listMessages("g"))), (std::vector<std::string>{"kept", "n3"}));
}

TEST_F(HistoryStoreTest, WipeScopesAndPins) {
    auto store = open("user-1");
    // A device without a pin gives nothing rather than an error, and setting a pin again replaces
    // the old value.
    EXPECT_EQ(run(store->getPin("dev-x")), std::nullopt);
    run(store->setPin("dev-x", "key-1"));
    run(store->setPin("dev-x", "key-2"));
    EXPECT_EQ(run(store->getPin("dev-x")), "key-2");

    run(store->addMessages({message("a", "g1", "1"), message("b", "g2", "2")}));
    run(store->wipe(std::string("g1")));
    EXPECT_TRUE(run(store->listMessages("g1")).empty());
    EXPECT_EQ(ids(run(store->listMessages("g2"))), std::vector<std::string>{"b"});
    // Without a group the wipe covers the messages of all groups. Pins belong to devices, not to
    // groups, and outlive both kinds of wipe.
    run(store->wipe(std::nullopt));
    EXPECT_TRUE(run(store->listMessages("g2")).empty());
    EXPECT_EQ(run(store->getPin("dev-x")), "key-2");
}

TEST_F(HistoryStoreTest, UserIdsNeverLeaveTheFolderNorShareAFile) {
    // Chosen to break simple ways of making a file name: path separators, parent folders, names
    // reserved on Windows, and ids such as a/b, a_b and a\b that would meet if odd characters were
    // just replaced. The explicit length 6 keeps the zero byte inside the string; without it the
    // id would be the same as "nul".
    const std::string ids[] = {
        "/",
        "..",
        "../../etc/passwd",
        "a/b",
        "a_b",
        "a\\b",
        std::string("nul\0id", 6),
        "nul",
        std::string(10000, 'x'),
        "Zoé-Ünïcødé-名前",
        "CON",
        "",
        " ",
    };
    std::set<std::string> files;
    const QString canonicalFolder = QDir(folder.path()).canonicalPath();
    for (const std::string& id : ids) {
        auto store = open(id);
        run(store->addMessages({message("m", "g", "t")}));
        const QFileInfo info(QString::fromStdString(pathOf(id)));
        EXPECT_TRUE(info.exists());
        // Both sides are canonical paths, so a ".." or a symbolic link in the temporary folder's
        // path cannot hide or fake a difference.
        EXPECT_EQ(info.dir().canonicalPath(), canonicalFolder);
        // The limit holds for the id of 10000 characters too, so the name cannot simply contain
        // the id. The full id is found in the meta table instead.
        EXPECT_LT(info.fileName().size(), 100);
        files.insert(info.fileName().toStdString());
        SQLite::Database db(pathOf(id));
        EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'name'").getString(),
                  "tarnwell-" + id);
    }
    // A set drops duplicates, so equal sizes mean that no two ids were given the same file.
    EXPECT_EQ(files.size(), std::size(ids));
}

TEST_F(HistoryStoreTest, RefusesFilesItCannotSafelyUse) {
    // A newer schema, a file that is not SQLite, a folder that is a file: each a
    // clear error, and the file is left exactly as it was.
    open("newer");
    {
        SQLite::Database db(pathOf("newer"), SQLite::OPEN_READWRITE);
        // The file was made by the store a moment ago and differs only in this number, so nothing
        // else can be the cause of the refusal.
        db.exec("PRAGMA user_version = 2");
    }
    try {
        open("newer");
        FAIL() << "opened a newer database";
    } catch (const tw::Error& e) {
        EXPECT_NE(std::string(e.what()).find("version plus récente"), std::string::npos);
    }

    const QString garbagePath = QString::fromStdString(pathOf("garbage"));
    QFile garbage(garbagePath);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    const QByteArray content(4096, 'G');
    garbage.write(content);
    garbage.close();
    try {
        open("garbage");
        FAIL() << "opened a file that is not a database";
    } catch (const tw::Error& e) {
        // rfind from position 0 tests for the beginning only; the rest of the message is left
        // open.
        EXPECT_EQ(std::string(e.what()).rfind("Impossible d'ouvrir l'historique local : ", 0), 0u);
    }
    ASSERT_TRUE(garbage.open(QIODevice::ReadOnly));
    // Reading the bytes back shows that the failed opening neither emptied nor replaced the file.
    EXPECT_EQ(garbage.readAll(), content);

    QFile notAFolder(folder.filePath("plain-file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    // The parent of "sub" is a plain file, so the folder cannot be created, and the system's
    // failure must reach the caller as a tw::Error.
    EXPECT_THROW(run(openHistoryStore(vault, "u", folder.filePath("plain-file/sub"))), tw::Error);
}

TEST_F(HistoryStoreTest, RefusesADamagedHistoryKeyInsteadOfReplacingIt) {
    run(vault->set("history-key", "dHJvcCBjb3VydA=="));
    // Opening must fail here. Drawing a new key over the stored value would let the store open,
    // but every row sealed before would be skipped from then on.
    EXPECT_THROW(open("user-1"), tw::Error);
    EXPECT_EQ(run(vault->get("history-key")), "dHJvcCBjb3VydA==");
}

TEST_F(HistoryStoreTest, ForwardingStoreFollowsTheHolder) {
    auto holder = std::make_shared<HistoryStoreHolder>();
    ForwardingHistoryStore forwarding(holder);
    // With nothing placed in the holder yet, reads and writes alike must fail with an error; an
    // empty result would look like an empty history.
    EXPECT_THROW(run(forwarding.listMessages("g")), tw::Error);
    EXPECT_THROW(run(forwarding.addMessages({})), tw::Error);
    EXPECT_THROW(run(forwarding.wipe(std::nullopt)), tw::Error);
    EXPECT_THROW(run(forwarding.setPin("d", "k")), tw::Error);
    EXPECT_THROW(run(forwarding.getPin("d")), tw::Error);

    holder->place(open("user-1"));
    run(forwarding.addMessages({message("m1", "g", "1")}));
    run(forwarding.setPin("d", "k"));
    // The forwarding store is not built again: it has to look up the current store at each call,
    // or it would go on answering for user-1.
    holder->place(open("user-2"));
    EXPECT_TRUE(run(forwarding.listMessages("g")).empty());
    EXPECT_EQ(run(forwarding.getPin("d")), std::nullopt);
    holder->place(open("user-1"));
    EXPECT_EQ(ids(run(forwarding.listMessages("g"))), std::vector<std::string>{"m1"});
}

TEST(DataFolder, IsNeverRelativeToWhereTheProgramStarted) {
    EXPECT_EQ(tw::storage::dataFolderUnder("/srv/donnees"), "/srv/donnees/works.orvik.tarnwell");
    const QString fallback = tw::storage::dataFolderUnder({});
    // Without a base folder the result must still be absolute and under the home folder, since a
    // relative path would point to another history for each directory the program is started from.
    EXPECT_TRUE(QDir::isAbsolutePath(fallback)) << fallback.toStdString();
    EXPECT_TRUE(fallback.startsWith(QDir::homePath())) << fallback.toStdString();
    EXPECT_TRUE(fallback.endsWith("works.orvik.tarnwell"));
}

// Kept offers rest sealed (no path or key in the clear in the file), come back
// after the store is opened again, are replaced by id and forgotten one by one
// or all at once; a row that does not open is left out.
TEST_F(HistoryStoreTest, KeptOffersRestSealedAndComeBackAfterAReopening) {
    const KeptOffer devis{"f-1",
                          "g1",
                          "/home/awa/Devis été.pdf",
                          1234,
                          1767225600000,
                          std::string(64, 'a'),
                          "Y2xlZmNsZWZjbGVmY2xlZmNsZWZjbGVmY2xlZmNsZWY="};
    // A copy with its own id and path, so any mix-up between the two offers shows in the
    // comparisons below.
    KeptOffer bilan = devis;
    bilan.id = "f-2";
    bilan.path = "/home/awa/bilan.ods";
    {
        auto store = open("user-1");
        run(store->keepOffer(devis));
        run(store->keepOffer(bilan));
        bilan.size = 99; // kept again under its id: replaced
        run(store->keepOffer(bilan));
    }
    QByteArray raw;
    // Recent writes may still be in the WAL file and not in the main one, so both are searched.
    // SQLite can remove the WAL when the last connection closes, hence a file that does not open
    // is passed over.
    for (const char* suffix : {"", "-wal"}) {
        QFile file(QString::fromStdString(pathOf("user-1") + suffix));
        if (file.open(QIODevice::ReadOnly)) {
            raw += file.readAll();
        }
    }
    // Guards the two checks below, which would also pass if nothing had been read.
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("Devis")) << "the path rests sealed";
    EXPECT_FALSE(raw.contains("Y2xlZmNsZWZj")) << "the key rests sealed";

    auto store = open("user-1");
    std::vector<KeptOffer> kept = run(store->keptOffers());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].toJson(), devis.toJson());
    // Two offers after three calls, and the size is 99 instead of 1234: the last call replaced
    // f-2.
    EXPECT_EQ(kept[1].size, 99);

    {
        SQLite::Database db(pathOf("user-1"), SQLite::OPEN_READWRITE);
        // Overwrites the sealed record of f-1 with four bytes that cannot be opened and leaves its
        // row in place. f-2 must still come back.
        db.exec("UPDATE offers SET blob = x'00112233' WHERE id = 'f-1'");
    }
    store = open("user-1");
    kept = run(store->keptOffers());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "f-2");
    run(store->forgetOffers(std::string("f-2")));
    EXPECT_TRUE(run(store->keptOffers()).empty());
    run(store->keepOffer(devis));
    // No id means all offers, in the same way as a wipe without a group.
    run(store->forgetOffers(std::nullopt));
    EXPECT_TRUE(run(store->keptOffers()).empty());
}

// A history file made before offers were kept has no table for them: it opens,
// lists no offers, forgets none, and keeps its tables as they were until a
// first offer is kept.
TEST_F(HistoryStoreTest, AHistoryFileFromBeforeKeptOffersOpensUnchanged) {
    run(open("user-1")->addMessages({message("a", "g1", "2026-01-01T10:00:00.000Z")}));
    const auto tables = [&] { return tw::test::historyTables(pathOf("user-1")); };
    const std::vector<std::string> before = tables();
    EXPECT_EQ(before, (std::vector<std::string>{"messages", "meta", "pins"}));
    auto store = open("user-1");
    // Reading and forgetting offers must both accept that the table is missing, and neither may
    // create it: the last line compares the tables with those from before.
    EXPECT_TRUE(run(store->keptOffers()).empty());
    run(store->forgetOffers(std::nullopt));
    EXPECT_EQ(ids(run(store->listMessages("g1"))), std::vector<std::string>{"a"});
    EXPECT_EQ(tables(), before);
}
