/*
 * Tests the search of the local history, from the folding of single texts up to searches over
 * stored messages. Folding removes case and accents; a query matches the beginnings of words in
 * one message and returns an excerpt with the matches marked; the store returns such hits newest
 * first, by group and by page. The earlier tests work on messages in memory, while those of the
 * fixture open a SQLite store in a temporary folder.
 */
#include "common/run_task.h"
#include "crypto/local_seal.h"
#include "storage/open_history_store.h"
#include "storage/sqlite_history_store.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace tw::storage;
using tw::crypto::FilePayload;
using tw::crypto::NoticePayload;
using tw::crypto::TextPayload;
using tw::test::run;

namespace {

// Id, group and time are fixed, so these messages suit matching one at a time but not storing
// together. The default sender counts in searches: "awa" finds any message that keeps it.
LocalMessage textMessage(const std::string& text, const std::string& sender = "Awa Diallo") {
    return LocalMessage{"m1",
                        "g1",
                        "user-a",
                        sender,
                        "device-a",
                        false,
                        TextPayload{text, "2026-03-05T10:00:00.000Z"},
                        "2026-03-05T10:00:00.000Z"};
}

// The excerpt with its marks drawn as [..], to compare in one line.
std::string marked(const SearchHit& hit) {
    std::string out;
    // The marks must be in ascending order without overlap, since each piece is copied from the
    // end of the mark before. Offsets count bytes, not letters: in "un camion" a mark from 3 to 9
    // gives "un [camion]".
    std::size_t at = 0;
    for (const TextRange& mark : hit.marks) {
        out += hit.excerpt.substr(at, mark.begin - at) + "[" +
               hit.excerpt.substr(mark.begin, mark.end - mark.begin) + "]";
        at = mark.end;
    }
    return out + hit.excerpt.substr(at);
}

} // namespace

TEST(TextFolding, DecomposesFoldsAndSeparates) {
    // Some literals are split because a hex escape takes in every hex digit after it: the "c" of
    // "cole" would become part of \x81. Separators turn into one space each and are not merged, so
    // " ? " folds to three spaces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"École", "ecole"},
        {"L’ÉCOLE d'été", "l ecole d ete"},
        {"e\xCC\x81"
         "cole",
         "ecole"}, // the accent written apart from its letter
        {"Straße", "strasse"},
        {"Œuvre Cæsar", "oeuvre caesar"},
        {"ﬁchier", "fichier"}, // a ligature
        {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
        {"Ça va ? Oui !", "ca va   oui  "},
        {"n° 42", "n  42"},
        {"\xFF"
         "abc",
         " abc"}, // not UTF-8: one replacement character, never a crash
    };
    TextFolder folder;
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(folder.fold(text), folded) << text;
    }
}

TEST(SearchQueryTest, WordsMatchTheStartOfWordsWhateverTheirAccentsAndCase) {
    struct Case {
        std::string query;
        std::string text;
        bool found;
    };
    // The order of the words in the query does not matter. A query of blanks or punctuation has no
    // word and finds nothing, even in a text identical to it.
    const std::vector<Case> cases{
        {"ecole", "Rendez-vous à l’École demain", true},
        {"ÉCOLE", "l'ecole", true},
        {"eco", "Économie", true}, // a word's beginning, as the person types
        {"cole", "école", false},  // never the middle of a word
        {"demain ecole", "L'école, demain", true},
        {"demain ecole", "L'école, ce soir", false}, // every word is needed
        {"awa livraison", "Livraison faite", true},  // the sender's name counts
        {"strasse", "Straße 5", true},
        {"œuvre", "une oeuvre", true},
        {"  ", "quoi que ce soit", false},
        {"?!", "?!", false},
    };
    for (const Case& c : cases) {
        SearchQuery query(c.query);
        EXPECT_EQ(query.match(textMessage(c.text)).has_value(), c.found)
            << c.query << " in " << c.text;
    }
}

TEST(SearchQueryTest, ExcerptMarksEveryMatchAroundTheFirst) {
    struct Case {
        std::string query;
        std::string text;
        std::string excerpt;
    };
    // Sixty letters without a space push the match too far along for the excerpt to keep the
    // start. The cut falls after the whole run, and the ellipsis stands for it.
    const std::string longStart(60, 'x');
    const std::vector<Case> cases{
        {"ecole", "L’École et l'école", "L’[École] et l'[école]"},
        {"strasse", "Straße 5", "[Straße] 5"},
        {"camion", "un\ncamion", "un [camion]"},
        {"awa", "Bonjour", "Bonjour"}, // found by the sender: the text unmarked
        {"fin", longStart + " un mot au milieu puis la fin",
         "…un mot au milieu puis la [fin]"}, // cut at a word
    };
    for (const Case& c : cases) {
        SearchQuery query(c.query);
        const auto hit = query.match(textMessage(c.text));
        ASSERT_TRUE(hit) << c.query;
        EXPECT_EQ(marked(*hit), c.excerpt) << c.query;
    }

    const std::string longText = "début " + std::string(300, 'a') + " fin";
    SearchQuery start("debut");
    const auto hit = start.match(textMessage(longText));
    ASSERT_TRUE(hit);
    // The ten are bytes: two brackets, six for "début" because its é takes two, the space and the
    // first a.
    EXPECT_EQ(marked(*hit).substr(0, 10), "[début] a");
    EXPECT_TRUE(hit->excerpt.ends_with("…"));
}

TEST(SearchQueryTest, DocumentsByNameAndNeverTheDevicesOwnNotices) {
    LocalMessage document = textMessage("");
    // The file name takes the place of the text in the excerpt, and keeps its own case and
    // accents.
    document.plain = FilePayload{"f1", "Facture-École.pdf", 10, "application/pdf", "", "", ""};
    SearchQuery query("ecole");
    const auto hit = query.match(document);
    ASSERT_TRUE(hit);
    EXPECT_EQ(marked(*hit), "Facture-[École].pdf");

    LocalMessage notice = textMessage("");
    notice.plain = NoticePayload{"Message illisible de l'école", ""};
    EXPECT_TRUE(query.match(notice)); // a peer's notice is its message
    // Only this flag changes between the two matches, so it alone decides that the notice is left
    // out.
    notice.localNotice = true;
    EXPECT_FALSE(query.match(notice));
}

namespace {

class HistorySearchTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the store needs the folder and the
    // vault to open, and is released before the folder is removed.
    QTemporaryDir folder;
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();
    std::shared_ptr<HistoryStore> store = run(openHistoryStore(vault, "user-1", folder.path()));

    // The minute is padded to two digits, so that 3 gives "10:03" and comparing times as text
    // matches their order.
    static LocalMessage at(const std::string& id, const std::string& group, int minute,
                           const std::string& text) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-03-05T10:%02d:00.000Z", minute);
        return LocalMessage{
            id, group, "user-a", "Awa Diallo", "device-a", false, TextPayload{text, time}, time};
    }

    std::vector<std::string> found(HistorySearch search, std::stop_token stop = {}) {
        std::vector<std::string> ids;
        for (const SearchHit& hit : run(store->search(std::move(search), std::move(stop)))) {
            ids.push_back(hit.message.id);
        }
        return ids;
    }
};

} // namespace

TEST_F(HistorySearchTest, NewestFirstAcrossGroupsWithLimitGroupsAndPages) {
    run(store->addMessages({at("a", "g1", 1, "école"), at("b", "g2", 3, "ECOLE"),
                            at("c", "g1", 2, "rien"), at("d", "g3", 4, "l'école"),
                            at("e", "g1", 3, "Ecole")}));
    using Ids = std::vector<std::string>;
    EXPECT_EQ(found({"ecole", {}, 50, {}}), (Ids{"d", "e", "b", "a"})); // same time: id order
    EXPECT_EQ(found({"ecole", {}, 2, {}}), (Ids{"d", "e"}));
    EXPECT_EQ(found({"ecole", {"g1", "g2"}, 50, {}}), (Ids{"e", "b", "a"}));
    // The page goes on after the given time and id: "b" has the same time as "e" but a smaller id,
    // so it still belongs, while "e" itself does not come back.
    EXPECT_EQ(found({"ecole",
                     {},
                     50,
                     std::pair<std::string, std::string>("2026-03-05T10:03:00.000Z", "e")}),
              (Ids{"b", "a"}));
    EXPECT_EQ(found({"ecole", {"nulle-part"}, 50, {}}), Ids{});

    std::stop_source stopped;
    // Stopped before it begins, the search returns no hits rather than throwing, although four
    // messages match.
    stopped.request_stop();
    EXPECT_EQ(found({"ecole", {}, 50, {}}, stopped.get_token()), Ids{});
}

TEST_F(HistorySearchTest, RowsThatDoNotOpenAreLeftOutAndKept) {
    run(store->addMessages({at("a", "g1", 1, "école"), at("b", "g1", 2, "école")}));
    {
        SQLite::Database db(SqliteHistoryStore::databasePath(folder.path(), "user-1").toStdString(),
                            SQLite::OPEN_READWRITE);
        // Only the sealed content of "b" is spoiled; its id, group and time stay valid, so the row
        // is still there for the search to come across.
        db.exec("UPDATE messages SET blob = x'00112233' WHERE id = 'b'");
    }
    EXPECT_EQ(found({"ecole", {}, 50, {}}), std::vector<std::string>{"a"});
    SQLite::Database db(SqliteHistoryStore::databasePath(folder.path(), "user-1").toStdString(),
                        SQLite::OPEN_READONLY);
    // Two rows remain, so a search does not delete what it cannot open.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM messages").getInt(), 2);
}
