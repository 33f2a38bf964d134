// The history search of the sidebar and where the conversation lands: results
// from every group of the user, accents and case aside, newest first; a newer
// query replacing a running one; a group left; the session ending mid-search;
// opening a result at its message; the unread line.

#include "core/time_stamp.h"
#include "ui/models/conversation_model.h"
#include "ui/models/search_model.h"
#include "view_model_fixture.h"

#include <QDir>
#include <QSignalSpy>

using namespace tw::test;
using tw::ui::ConversationModel;
using tw::ui::MessageListModel;
using tw::ui::SearchModel;
namespace crypto = tw::crypto;

namespace {

class SearchTest : public ViewModelTest {
protected:
    // Awa in the window; Bob in "Achats groupés" (Awa's) and "Logistique" (his).
    void SetUp() override {
        ViewModelTest::SetUp();
        bob = signedIn("bob");
        awa = registerUser("awa");
        const TestUser bobUser = asTestUser(bob);
        purchases = createGroup(awa, buyCommunity(awa).id);
        addToGroup(awa, purchases, bobUser);
        logistics =
            createGroup(bobUser, buyCommunity(bobUser, "Coopérative du Mono").id, "Logistique");
        addToGroup(bobUser, logistics, awa);
        signInAs("awa");
        window = mainWindow();
        window->openGroupById(QString::fromStdString(purchases));
        conversation = std::make_unique<ConversationModel>();
        conversation->setMain(window.get());
        conversation->componentComplete();
    }
    void TearDown() override {
        conversation.reset();
        window.reset();
        ViewModelTest::TearDown();
    }

    SearchModel& search() { return *window->search(); }

    // Bob's messages, each received by Awa's window before the next.
    void bobSays(const std::string& group, const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const tw::net::SendOptions toTheGroup;
            const auto before = run(app->client()->messages(group)).size();
            run(bob.client().send(group, crypto::TextPayload{text, tw::nowIsoTime()}, toTheGroup));
            ASSERT_TRUE(waitUntil(
                [&] { return run(app->client()->messages(group)).size() == before + 1; }, 10000));
        }
    }

    // The excerpts of the results once a search for `query` has ended.
    std::vector<std::string> found(const QString& query) {
        QSignalSpy shown(&search(), &SearchModel::resultsShown);
        search().setQuery(query);
        EXPECT_TRUE(waitUntil([&] { return shown.count() > 0; }, 10000));
        std::vector<std::string> excerpts;
        for (int row = 0; row < search().rowCount(); ++row) {
            excerpts.push_back(search().hit(row)->excerpt);
        }
        return excerpts;
    }

    TransferDevice bob;
    TestUser awa;
    std::string purchases;
    std::string logistics;
    std::unique_ptr<tw::ui::MainModel> window;
    std::unique_ptr<ConversationModel> conversation;
};

using Excerpts = std::vector<std::string>;

} // namespace

TEST_F(SearchTest, FindsWordsInEveryGroupWhateverTheirAccentsAndCase) {
    bobSays(purchases, {"Réunion à l'École lundi", "Le camion est parti"});
    bobSays(logistics, {"ECOLE fermée mardi", "Rien à signaler"});

    const struct {
        QString query;
        Excerpts excerpts;
    } cases[] = {
        {"ecole", {"ECOLE fermée mardi", "Réunion à l'École lundi"}}, // newest first, both groups
        {"ÉCOLE LUN", {"Réunion à l'École lundi"}},
        {"fermee", {"ECOLE fermée mardi"}},
        {"nom de bob camion", {"Le camion est parti"}}, // the sender's name counts
        {"amion", {}},
        {"« ! »", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(c.query), c.excerpts) << c.query.toStdString();
    }
    EXPECT_EQ(search().status(), "Tape des lettres ou des chiffres.");
    found("camion");
    EXPECT_EQ(search().status(), "1 message trouvé");

    // What a row shows: group, sender, the words found marked.
    found("ecole");
    const QModelIndex first = search().index(0);
    EXPECT_EQ(first.data(SearchModel::GroupNameRole).toString(), "Logistique");
    EXPECT_EQ(first.data(SearchModel::SenderRole).toString(), "Nom de bob");
    EXPECT_EQ(first.data(SearchModel::ExcerptRole).toString(),
              "<b><font color=\"#ffd866\">ECOLE</font></b> fermée mardi");
    EXPECT_TRUE(
        first.data(SearchModel::AccessibleRole).toString().startsWith("Logistique, Nom de bob, "));

    search().clear();
    EXPECT_FALSE(search().active());
    EXPECT_EQ(search().rowCount(), 0);
}

TEST_F(SearchTest, ANewerQueryReplacesTheRunningOne) {
    bobSays(purchases, {"école", "camion"});
    // The moment the first search starts, the person types on.
    bool replaced = false;
    QObject::connect(&search(), &SearchModel::searchingChanged, &search(), [&] {
        if (search().searching() && !replaced) {
            replaced = true;
            search().setQuery("camion");
        }
    });
    std::vector<std::vector<std::string>> shown;
    QObject::connect(&search(), &SearchModel::resultsShown, &search(), [&] {
        shown.emplace_back();
        for (int row = 0; row < search().rowCount(); ++row) {
            shown.back().push_back(search().hit(row)->excerpt);
        }
    });
    search().setQuery("ecole");
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && !search().searching(); }, 10000));
    waitUntil([] { return false; }, 200); // the first search's answer, were it kept
    ASSERT_TRUE(replaced);
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"camion"}}));
}

TEST_F(SearchTest, AGroupLeftIsNoLongerSearched) {
    bobSays(purchases, {"palettes pour lundi"});
    bobSays(logistics, {"palettes livrées"});
    ASSERT_EQ(found("palettes").size(), 2u);

    run(app->client()->call(
        tw::net::api::removeMember(logistics, app->client()->session()->userId)));
    window->reloadHome();
    // Its results go at once, and later searches leave it out.
    ASSERT_TRUE(waitUntil([&] { return search().rowCount() == 1; }, 10000));
    EXPECT_EQ(found("palettes livrees"), Excerpts{});
    EXPECT_EQ(found("palettes"), Excerpts{"palettes pour lundi"});
}

TEST_F(SearchTest, SigningOutDuringASearchShowsNothingOfIt) {
    bobSays(purchases, {"facture du mois"});
    bool signedOut = false;
    QObject::connect(&search(), &SearchModel::searchingChanged, &search(), [&] {
        if (search().searching() && !signedOut) {
            signedOut = true;
            app->logout();
        }
    });
    search().setQuery("facture");
    ASSERT_TRUE(waitUntil([&] { return app->view() == "auth"; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !search().searching(); }, 10000));
    EXPECT_EQ(search().rowCount(), 0);
}

TEST_F(SearchTest, OpeningAResultShowsItsMessageMarked) {
    bobSays(logistics, {"premier", "le devis signé", "dernier"});
    ASSERT_EQ(found("devis"), Excerpts{"le devis signé"});
    QSignalSpy shown(conversation.get(), &ConversationModel::showRow);
    search().open(0);
    EXPECT_EQ(window->openGroupId().toStdString(), logistics);
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0; }, 10000));
    MessageListModel& list = *conversation->messages();
    EXPECT_EQ(shown.last().at(0).toInt(), 1);
    EXPECT_FALSE(shown.last().at(1).toBool()); // in the middle of the view
    EXPECT_TRUE(list.data(list.index(1), MessageListModel::MarkedRole).toBool());
    EXPECT_FALSE(list.data(list.index(2), MessageListModel::MarkedRole).toBool());
    // The unread line gives way to the message asked for.
    EXPECT_EQ(shown.count(), 1);

    // Opening the same result again in the open group shows it again.
    conversation->clearMark();
    EXPECT_FALSE(list.data(list.index(1), MessageListModel::MarkedRole).toBool());
    search().open(0);
    EXPECT_EQ(shown.count(), 2);
    EXPECT_TRUE(list.data(list.index(1), MessageListModel::MarkedRole).toBool());
}

TEST_F(SearchTest, TheUnreadLineMarksWhereTheNewMessagesStartUntilTheNextOpening) {
    bobSays(logistics, {"lu avant"});
    window->openGroupById(QString::fromStdString(logistics));
    window->openGroupById(QString::fromStdString(purchases));
    bobSays(logistics, {"un", "deux", "trois"});
    ASSERT_EQ(window->unreadOf(logistics), 3);

    QSignalSpy shown(conversation.get(), &ConversationModel::showRow);
    MessageListModel& list = *conversation->messages();
    window->openGroupById(QString::fromStdString(logistics));
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }, 10000));
    EXPECT_EQ(shown.last().at(0).toInt(), 1);
    EXPECT_TRUE(shown.last().at(1).toBool()); // at the top of the view
    for (int row = 0; row < list.rowCount(); ++row) {
        EXPECT_EQ(list.data(list.index(row), MessageListModel::FirstUnreadRole).toBool(), row == 1)
            << row;
    }
    // A message that comes while the group is open leaves the line where it is.
    bobSays(logistics, {"quatre"});
    ASSERT_TRUE(waitUntil([&] { return list.rowCount() == 5; }, 10000));
    EXPECT_TRUE(list.data(list.index(1), MessageListModel::FirstUnreadRole).toBool());

    // Opened again: everything was read, no line, the list keeps to its end.
    window->openGroupById(QString::fromStdString(purchases));
    window->openGroupById(QString::fromStdString(logistics));
    ASSERT_TRUE(waitUntil([&] { return list.rowCount() == 5; }, 10000));
    waitUntil([] { return false; }, 100);
    for (int row = 0; row < list.rowCount(); ++row) {
        EXPECT_FALSE(list.data(list.index(row), MessageListModel::FirstUnreadRole).toBool());
    }
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SearchTest, MoreResultsComeAPageAtATimeNewestFirst) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < SearchModel::kFirstPage + 5; ++i) {
        texts.push_back("relevé " + std::to_string(i));
    }
    bobSays(purchases, texts);
    const auto excerpts = found("releve");
    ASSERT_EQ(excerpts.size(), SearchModel::kFirstPage);
    EXPECT_EQ(excerpts.front(), "relevé " + std::to_string(SearchModel::kFirstPage + 4));
    EXPECT_TRUE(search().canFetchMore({}));
    EXPECT_TRUE(search().status().startsWith(QString::number(SearchModel::kFirstPage) +
                                             " messages trouvés, les plus récents d'abord"));

    QSignalSpy shown(&search(), &SearchModel::resultsShown);
    search().fetchMore({});
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }, 10000));
    ASSERT_EQ(search().rowCount(), static_cast<int>(SearchModel::kFirstPage + 5));
    EXPECT_EQ(search().hit(search().rowCount() - 1)->excerpt, "relevé 0");
    EXPECT_FALSE(search().canFetchMore({}));
    EXPECT_EQ(search().status(),
              QString::number(SearchModel::kFirstPage + 5) + " messages trouvés");
}

// A next page that holds nothing inserts nothing; a history that cannot be read
// says so rather than "nothing found".
TEST_F(SearchTest, AnEmptyNextPageAndAnUnreadableHistory) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < SearchModel::kFirstPage; ++i) {
        texts.push_back("relevé " + std::to_string(i));
    }
    bobSays(purchases, texts);
    ASSERT_EQ(found("releve").size(), SearchModel::kFirstPage);
    ASSERT_TRUE(search().canFetchMore({}));
    QSignalSpy inserting(&search(), &SearchModel::rowsAboutToBeInserted);
    QSignalSpy shown(&search(), &SearchModel::resultsShown);
    search().fetchMore({});
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }, 10000));
    EXPECT_EQ(inserting.count(), 0);
    EXPECT_EQ(search().rowCount(), static_cast<int>(SearchModel::kFirstPage));
    EXPECT_EQ(search().status(), QString::number(SearchModel::kFirstPage) + " messages trouvés");

    // The search reads the file anew; gone from under the open store, it cannot.
    QDir folder(host->dataFolder());
    for (const QString& name : folder.entryList({"history-*"}, QDir::Files)) {
        ASSERT_TRUE(folder.remove(name));
    }
    found("releve 3");
    EXPECT_EQ(search().rowCount(), 0);
    EXPECT_TRUE(search().status().startsWith("La recherche a échoué"))
        << search().status().toStdString();
    EXPECT_NE(search().status(), "Aucun message trouvé.");
}

TEST_F(SearchTest, AnImportedShareOfHistoryIsNotUnread) {
    // Old messages filed in the past while another group is open: no badge, no line.
    const std::string at = "2026-01-05T09:00:00.000Z";
    tw::storage::LocalMessage old{"ancien-1",
                                  logistics,
                                  bob.userId(),
                                  "Nom de bob",
                                  bob.deviceId(),
                                  false,
                                  crypto::TextPayload{"vieux", at},
                                  at};
    ASSERT_EQ(run(app->client()->importHistory(logistics, {old})), 1u);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(window->unreadOf(logistics), 0);
    bobSays(logistics, {"neuf"});
    ASSERT_TRUE(waitUntil([&] { return window->unreadOf(logistics) == 1; }, 10000));
}
