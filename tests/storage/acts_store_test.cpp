// Edits, deletions and reactions applied by the history store: who may change
// what, acts that wait for their message, what a listing, a search and a share
// see afterwards, and a history file from before acts.

#include "common/run_task.h"
#include "crypto/message_acts.h"
#include "history_tables.h"
#include "storage/open_history_store.h"
#include "storage/sqlite_history_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tw::storage;
using namespace tw::crypto;
using tw::test::run;

namespace {

// These two ids are the whole cast of the file: m-1 in most tests is Awa's, so an act from kBob on
// it is an act by somebody other than its author.
constexpr const char* kAwa = "user-awa";
constexpr const char* kBob = "user-bob";

// Name and device follow from the user id: kAwa gives "Awa" and "device-awa", and any other id
// gives Bob's pair. The `at` put here becomes the record's createdAt, apart from the time inside
// an act's payload, so a test can make the two differ. `mine` starts false; tests that need an own
// message set it afterwards.
LocalMessage from(const std::string& userId, const std::string& id, const std::string& at,
                  PlainPayload plain, const std::string& groupId = "g") {
    const std::string device = userId == kAwa ? "device-awa" : "device-bob";
    LocalMessage message{id,     groupId, userId,           userId == kAwa ? "Awa" : "Bob",
                         device, false,   std::move(plain), at};
    return message;
}

LocalMessage text(const std::string& userId, const std::string& id, const std::string& at,
                  const std::string& body, const std::string& groupId = "g") {
    return from(userId, id, at, TextPayload{body, at}, groupId);
}

// The times are texts of one fixed width in UTC, so comparing them as strings gives their order in
// time. Noon is three hours after the morning, well inside the day in which an author may still
// change a message.
const char* kMorning = "2026-03-02T09:00:00.000Z";
const char* kNoon = "2026-03-02T12:00:00.000Z";
const char* kNextDayLate = "2026-03-03T09:00:01.000Z"; // a day and a second after the morning

// Each test gets a new instance, hence an empty folder, a new vault and a new history. The member
// order matters: `store` is initialised from `vault` and `folder`, so it must be declared after
// them, and the fixture lets go of it before the folder is removed.
class ActsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();
    std::shared_ptr<HistoryStore> store = run(openHistoryStore(vault, "me", folder.path()));

    std::vector<LocalMessage> listed(const std::string& groupId = "g") {
        return run(store->listMessages(groupId));
    }
    // Returns a pointer into the vector it was given, or null when no message has this id. The
    // vector must outlive the pointer: a temporary from listed() may be used only within the same
    // expression.
    const LocalMessage* find(const std::vector<LocalMessage>& messages, const std::string& id) {
        for (const LocalMessage& message : messages) {
            if (message.id == id) {
                return &message;
            }
        }
        return nullptr;
    }
    // Gives an empty string for a payload that is not a text, so an empty result does not tell a
    // file from a text without words.
    std::string textOf(const LocalMessage& message) {
        return message.plain.as<TextPayload>() ? message.plain.as<TextPayload>()->text : "";
    }
    std::size_t hits(const std::string& words) {
        return run(store->search(HistorySearch{words, {}, 10, std::nullopt}, {})).size();
    }
};

} // namespace

TEST_F(ActsStoreTest, TheAuthorsEditReplacesTheTextAndTheOldOneIsFoundNoMore) {
    run(store->addMessages({text(kAwa, "m-1", kMorning, "Réunion à 10h")}));
    // The edit travels through addMessages like any message. Because it is applied to m-1, it
    // comes back under `changed` with the new text, and `added` stays empty.
    const StoredBatch batch = run(store->addMessages(
        {from(kAwa, "e-1", kNoon, editPayload("m-1", "Réunion à 11h", kNoon, {kBob}))}));
    EXPECT_TRUE(batch.added.empty());
    ASSERT_EQ(batch.changed.size(), 1u);
    EXPECT_EQ(textOf(batch.changed[0]), "Réunion à 11h");
    const auto messages = listed();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].edited);
    EXPECT_EQ(textOf(messages[0]), "Réunion à 11h");
    // The mentions come from the edit's own payload; the first version named nobody.
    EXPECT_EQ(readExtras(messages[0].plain).mentions, std::vector<std::string>{kBob});
    EXPECT_EQ(messages[0].createdAt, kMorning); // still where it was in the list
    // Both words are searched, since an index that only gained the new text would still find the
    // old one.
    EXPECT_EQ(hits("10h"), 0u);
    EXPECT_EQ(hits("11h"), 1u);
}

TEST_F(ActsStoreTest, ADeletionLeavesATombstoneAndTakesBackTheAuthorsDocument) {
    FilePayload devis{"f-1", "devis.pdf", 1000, "application/pdf", "abc", "clé", kMorning};
    // The target is a file message here, so that the deletion has a document to withdraw and a
    // payload type to change.
    LocalMessage mine = from(kAwa, "m-1", kMorning, devis);
    mine.mine = true;
    run(store->addMessages({mine, text(kBob, "m-2", kMorning, "Parfait")}));
    // Bob's reaction is put on first; without it the later check for no reactions would pass on a
    // message that never had one.
    run(store->addMessages({from(kBob, "r-1", kNoon, reactionPayload("m-1", "👍", kNoon, false))}));
    LocalMessage deletion = from(kAwa, "d-1", kNoon, deletePayload("m-1", kNoon));
    deletion.mine = true;
    const StoredBatch batch = run(store->addMessages({deletion}));
    // What is reported is the file's id from the deleted payload, f-1, and not the id of the
    // message, m-1.
    EXPECT_EQ(batch.withdrawnFiles, std::vector<std::string>{"f-1"});
    const auto messages = listed();
    ASSERT_EQ(messages.size(), 2u);
    const LocalMessage* gone = find(messages, "m-1");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->deleted);
    // The record keeps its id, sender and time, but its file payload is replaced by one of type
    // text, so nothing of the document can be read from the listing.
    EXPECT_EQ(gone->plain.type(), "text");
    EXPECT_FALSE(gone->plain.as<FilePayload>());
    EXPECT_TRUE(gone->reactions.empty());
    EXPECT_EQ(gone->senderUserId, kAwa);
    EXPECT_EQ(gone->createdAt, kMorning);
    EXPECT_EQ(hits("supprimé"), 0u);
    // Deleted is final: a later edit changes nothing and shows nothing.
    run(store->addMessages({from(kAwa, "e-1", kNoon, editPayload("m-1", "revenu", kNoon, {}))}));
    // Still two messages, the tombstone and m-2: this late edit by the author is not kept as a
    // text of its own, unlike the refused acts of the next test.
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_TRUE(find(listed(), "m-1")->deleted);
}

// What is not allowed changes nothing and is shown as the ordinary text it also is.
TEST_F(ActsStoreTest, ActsThatAreNotAllowedAreKeptAsTexts) {
    struct Case {
        const char* what;
        LocalMessage act;
    };
    // Each case breaks one rule and keeps the others. In the two late ones the payload still says
    // noon while the record's createdAt is 24 hours and one second after the message, so the limit
    // has to be measured on createdAt, not on the time written in the payload.
    const std::vector<Case> cases{
        {"an edit from another member",
         from(kBob, "x", kNoon, editPayload("m-1", "à moi", kNoon, {}))},
        {"a deletion from another member", from(kBob, "x", kNoon, deletePayload("m-1", kNoon))},
        {"an edit after a day",
         from(kAwa, "x", kNextDayLate, editPayload("m-1", "tard", kNoon, {}))},
        {"a deletion after a day", from(kAwa, "x", kNextDayLate, deletePayload("m-1", kNoon))},
        {"an edit from another group",
         from(kAwa, "x", kNoon, editPayload("m-1", "ailleurs", kNoon, {}), "autre")},
        {"a reaction of two characters",
         from(kBob, "x", kNoon, reactionPayload("m-1", "👍👍", kNoon, false))},
        {"a reaction of 10 KB",
         from(kBob, "x", kNoon, reactionPayload("m-1", std::string(10240, 'a'), kNoon, false))},
    };
    // Every case has its own folder and so its own history, which lets them all reuse the ids m-1
    // and x. The vault is shared, which only means one history key for all of them.
    for (const Case& c : cases) {
        QTemporaryDir own;
        auto fresh = run(openHistoryStore(vault, "me", own.path()));
        run(fresh->addMessages({text(kAwa, "m-1", kMorning, "original")}));
        const StoredBatch batch = run(fresh->addMessages({c.act}));
        EXPECT_TRUE(batch.changed.empty()) << c.what;
        // A refused act counts as a new message, where an applied one would be in `changed` and a
        // waiting one in neither list.
        EXPECT_EQ(batch.added.size(), 1u) << c.what;
        const auto messages = run(fresh->listMessages("g"));
        const LocalMessage* original = find(messages, "m-1");
        ASSERT_NE(original, nullptr) << c.what;
        EXPECT_EQ(textOf(*original), "original") << c.what;
        EXPECT_FALSE(original->edited || original->deleted) << c.what;
        EXPECT_TRUE(original->reactions.empty()) << c.what;
        const auto elsewhere = run(fresh->listMessages(c.act.groupId));
        // In group g the original and the refused act make two; the act sent to "autre" is alone
        // there, which makes one.
        EXPECT_EQ(elsewhere.size(), c.act.groupId == "g" ? 2u : 1u) << c.what;
    }
}

TEST_F(ActsStoreTest, AReactionCountsOncePerUserAndEmojiAndCanBeTakenBack) {
    run(store->addMessages({text(kAwa, "m-1", kMorning, "On livre vendredi")}));
    run(store->addMessages({from(kBob, "r-1", kNoon, reactionPayload("m-1", "👍", kNoon, false)),
                            from(kBob, "r-2", kNoon, reactionPayload("m-1", "👍", kNoon, false)),
                            from(kBob, "r-3", kNoon, reactionPayload("m-1", "🎉", kNoon, false)),
                            from(kAwa, "r-4", kNoon, reactionPayload("m-1", "👍", kNoon, false))}));
    // Four acts leave three reactions: r-2 repeats Bob's 👍 from r-1 under another id and adds
    // nothing, while his 🎉 and Awa's 👍 each differ in emoji or user.
    auto reactions = listed()[0].reactions;
    EXPECT_EQ(reactions,
              (std::vector<Reaction>{{kBob, "Bob", "👍"}, {kBob, "Bob", "🎉"}, {kAwa, "Awa", "👍"}}));
    // The last argument, true, turns the reaction into its withdrawal. It is matched by user and
    // emoji, not by the id of the act: r-5 removes what r-1 set, and Awa's 👍 stays.
    const StoredBatch taken = run(
        store->addMessages({from(kBob, "r-5", kNoon, reactionPayload("m-1", "👍", kNoon, true))}));
    ASSERT_EQ(taken.changed.size(), 1u);
    EXPECT_EQ(taken.changed[0].reactions,
              (std::vector<Reaction>{{kBob, "Bob", "🎉"}, {kAwa, "Awa", "👍"}}));
    EXPECT_EQ(listed()[0].reactions, taken.changed[0].reactions);
    EXPECT_EQ(listed().size(), 1u); // acts applied are no messages of their own
}

// An act may arrive before its message (history shared later, an inbox out of
// order): it waits, and is applied when the message comes, by any road.
TEST_F(ActsStoreTest, AnActWhoseMessageIsUnknownWaitsForIt) {
    // Ids are chosen by senders: Awa's reaction under Bob's id waits beside his.
    const StoredBatch early = run(store->addMessages(
        {from(kAwa, "e-1", kNoon, editPayload("m-1", "corrigé", kNoon, {})),
         from(kBob, "r-1", kNoon, reactionPayload("m-1", "👍", kNoon, false)),
         from(kAwa, "r-1", "2026-03-02T12:30:00.000Z", reactionPayload("m-1", "🎉", kNoon, false)),
         from(kBob, "r-2", kNoon, reactionPayload("inconnu", "👍", kNoon, false))}));
    // Acts that wait are reported nowhere and listed nowhere, so a caller has nothing to show for
    // them yet.
    EXPECT_TRUE(early.added.empty());
    EXPECT_TRUE(early.changed.empty());
    EXPECT_TRUE(listed().empty());

    // Importing returns m-1 with the waiting acts already applied: the text of e-1 and both
    // reactions known as r-1. The act on "inconnu" goes on waiting and does not disturb this.
    const auto imported = run(store->addImported({text(kAwa, "m-1", kMorning, "coquille")}));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(textOf(imported[0]), "corrigé");
    EXPECT_TRUE(imported[0].edited);
    EXPECT_EQ(imported[0].reactions,
              (std::vector<Reaction>{{kBob, "Bob", "👍"}, {kAwa, "Awa", "🎉"}}));
    const auto messages = listed();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(textOf(messages[0]), "corrigé");

    // The same by delivery, and within one batch: the act after its message.
    const StoredBatch together = run(
        store->addMessages({text(kBob, "m-2", kMorning, "brouillon"),
                            from(kBob, "e-2", kNoon, editPayload("m-2", "au propre", kNoon, {}))}));
    // An act applied to a message of its own batch shows in that message's `added` entry. It is
    // not repeated under `changed`, so the caller hears of m-2 once.
    ASSERT_EQ(together.added.size(), 1u);
    EXPECT_EQ(textOf(together.added[0]), "au propre");
    EXPECT_TRUE(together.changed.empty());
}

// A share carries the messages as they stand, with their reactions; reactions
// this device already has are not doubled.
TEST_F(ActsStoreTest, ASharedRecordBringsItsReactions) {
    LocalMessage record = text(kAwa, "m-1", kMorning, "Bilan");
    record.reactions = {{kBob, "Bob", "👍"}, {kAwa, "Awa", "🎉"}};
    record.edited = true;
    // toListedJson carries the reactions and the edited mark, and fromJson must read them back to
    // an equal record. toJson, checked below, leaves the reactions out.
    const LocalMessage through = LocalMessage::fromJson(record.toListedJson());
    EXPECT_EQ(through, record);
    EXPECT_EQ(record.toJson().count("reactions"), 0u); // the stored record never holds them

    // This reaction arrives before m-1 and waits. The import then brings the same one in its
    // record, so the result must be the union of both sources: two reactions, not three.
    run(store->addMessages({from(kBob, "r-1", kNoon, reactionPayload("m-1", "👍", kNoon, false))}));
    const auto imported = run(store->addImported({through}));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].reactions,
              (std::vector<Reaction>{{kBob, "Bob", "👍"}, {kAwa, "Awa", "🎉"}}));
    EXPECT_TRUE(listed()[0].edited);
}

// A history file made before acts has no table for them: it opens and lists as
// before, and gets the tables with its first act.
TEST_F(ActsStoreTest, AHistoryFileFromBeforeActsOpensUnchangedAndTakesThem) {
    run(store->addMessages({text(kAwa, "m-1", kMorning, "ancien")}));
    // The fixture's store is let go before the file is looked at from outside and opened again.
    store.reset();
    const std::string path = SqliteHistoryStore::databasePath(folder.path(), "me").toStdString();
    // Reads the table names from the file at each call, so the same line can be compared before
    // and after a step.
    const auto tables = [&] { return tw::test::historyTables(path); };
    EXPECT_EQ(tables(), (std::vector<std::string>{"messages", "meta", "pins"}));
    store = run(openHistoryStore(vault, "me", folder.path()));
    EXPECT_EQ(listed().size(), 1u);
    // Opening and listing must cope with the missing tables without creating them.
    EXPECT_EQ(tables(), (std::vector<std::string>{"messages", "meta", "pins"}));
    run(store->addMessages({from(kBob, "r-1", kNoon, reactionPayload("m-1", "👍", kNoon, false))}));
    EXPECT_EQ(listed()[0].reactions.size(), 1u);
    // One applied reaction creates both tables, although nothing is waiting.
    EXPECT_EQ(tables(),
              (std::vector<std::string>{"messages", "meta", "pending_acts", "pins", "reactions"}));
    // Wiping the group wipes its reactions and waiting acts too.
    run(store->wipe(std::string("g")));
    // m-1 comes back under its old id on purpose: a reaction or waiting act left behind by the
    // wipe would attach itself to it here.
    run(store->addMessages({text(kAwa, "m-1", kMorning, "revenu")}));
    EXPECT_TRUE(listed()[0].reactions.empty());
}
