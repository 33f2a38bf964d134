// The conversation's view-model against the reference server: the composer, the
// group's kind and who may post, documents offered and downloaded through the
// save dialog's answer, and shares of history imported; Bob is a device of
// another user in the same process.

#include "core/time_stamp.h"
#include "crypto/message_acts.h"
#include "p2p/sharing.h"
#include "ui/models/conversation_model.h"
#include "view_model_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace tw::test;
using tw::ui::ConversationModel;
using tw::ui::MessageListModel;
namespace crypto = tw::crypto;

namespace {

class NoSaving final : public tw::p2p::DocumentSaver {
public:
    QCoro::Task<void> save(QString checked, QString, QString) override {
        QFile file(checked);
        saved.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        co_return;
    }
    std::vector<QByteArray> saved;
};

class ConversationTest : public ViewModelTest {
protected:
    // Awa in the window, admin of "Achats groupés" where Bob is a member.
    void SetUp() override {
        ViewModelTest::SetUp();
        bob = signedIn("bob");
        awa = registerUser("awa");
        zou = buyCommunity(awa);
        group = createGroup(awa, zou.id);
        addToGroup(awa, group, asTestUser(bob));
        signInAs("awa");
        window = mainWindow();
        window->openGroupById(QString::fromStdString(group));
        conversation = std::make_unique<ConversationModel>();
        conversation->setMain(window.get());
        conversation->componentComplete();
        ASSERT_TRUE(waitUntil([&] { return window->memberCount() == 2; }));
    }
    void TearDown() override {
        conversation.reset();
        window.reset();
        ViewModelTest::TearDown();
    }

    MessageListModel& list() { return *conversation->messages(); }
    QVariant role(int row, int r) { return list().data(list().index(row), r); }
    int lastRow() { return list().rowCount() - 1; }
    bool listed(int count) {
        return waitUntil([&] { return list().rowCount() == count; }, 10000);
    }

    void bobSays(const std::string& text) {
        const tw::net::SendOptions toTheGroup;
        run(bob.client().send(group, crypto::TextPayload{text, tw::nowIsoTime()}, toTheGroup));
    }

    tw::p2p::Sharing bobSharing() {
        return tw::p2p::Sharing(bob.client(), *bob.transfer, bobSaver);
    }

    TransferDevice bob;
    TestUser awa;
    Community zou;
    std::string group;
    std::unique_ptr<tw::ui::MainModel> window;
    std::unique_ptr<ConversationModel> conversation;
    std::shared_ptr<NoSaving> bobSaver = std::make_shared<NoSaving>();
    QTemporaryDir files;
};

} // namespace

TEST_F(ConversationTest, TheComposerSendsTrimmedTextAndNothingBlank) {
    QSignalSpy sent(conversation.get(), &ConversationModel::sent);
    EXPECT_EQ(conversation->kindText(), "Groupe inter-entreprises");
    EXPECT_TRUE(conversation->mayPost());

    conversation->send(" \n\t  \n");
    EXPECT_EQ(sent.count(), 0);
    EXPECT_FALSE(conversation->busy());

    conversation->send("  Bonjour\nà tous  ");
    EXPECT_TRUE(conversation->busy());
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }));
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(role(0, MessageListModel::TextRole).toString(), "Bonjour\nà tous");
    EXPECT_TRUE(role(0, MessageListModel::MineRole).toBool());
    ASSERT_TRUE(waitUntil([&] { return run(bob.client().messages(group)).size() == 1; }));
    const auto atBob = run(bob.client().messages(group)).front();
    EXPECT_EQ(atBob.plain.as<crypto::TextPayload>()->text, "Bonjour\nà tous");

    // Bob's answer comes with the messages event: appended under Bob's name.
    bobSays("Reçu");
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(role(1, MessageListModel::SenderRole).toString(), "Nom de bob");
    EXPECT_FALSE(role(1, MessageListModel::MineRole).toBool());
    EXPECT_TRUE(conversation->error().isEmpty());
}

TEST_F(ConversationTest, EachKindOfGroupSaysWhatItIsAndWhoMayPost) {
    const auto openAndWait = [&](const std::string& id) {
        window->openGroupById(QString::fromStdString(id));
        EXPECT_EQ(window->openGroupId().toStdString(), id);
    };
    openAndWait(zou.house);
    EXPECT_EQ(conversation->kindText(), "Groupe de l'entreprise");
    openAndWait(zou.announcements);
    EXPECT_EQ(conversation->kindText(), "Annonces de la communauté");
    EXPECT_TRUE(conversation->mayPost()); // Awa administers it

    // In Bob's community Awa is a member: the announcements are read only.
    const TestUser bobUser = asTestUser(bob);
    const Community mono = buyCommunity(bobUser, "Coopérative du Mono");
    addToGroup(bobUser, mono.house, awa);
    window->reloadHome();
    ASSERT_TRUE(waitUntil([&] {
        window->openGroupById(QString::fromStdString(mono.announcements));
        return window->hasOpenGroup(); // once the reloaded home holds it
    }));
    EXPECT_EQ(conversation->kindText(), "Annonces de la communauté");
    EXPECT_FALSE(conversation->mayPost());

    // Were a text sent anyway, the server's refusal shows and nothing is emptied.
    QSignalSpy sent(conversation.get(), &ConversationModel::sent);
    conversation->send("Puis-je ?");
    ASSERT_TRUE(waitUntil([&] { return !conversation->error().isEmpty(); }));
    EXPECT_EQ(conversation->error(), "Seuls les administrateurs publient dans les annonces.");
    EXPECT_EQ(sent.count(), 0);
    EXPECT_FALSE(conversation->busy());

    // A refusal that comes back once another group is open stays out of that group.
    conversation->send("Et maintenant ?");
    openAndWait(zou.house);
    EXPECT_TRUE(conversation->error().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !conversation->busy(); }));
    EXPECT_TRUE(conversation->error().isEmpty());
}

TEST_F(ConversationTest, EachGroupKeepsItsOwnDraftAndAlerts) {
    const auto open = [&](const std::string& id) {
        window->openGroupById(QString::fromStdString(id));
        ASSERT_EQ(window->openGroupId().toStdString(), id);
    };
    QSignalSpy drafts(conversation.get(), &ConversationModel::draftChanged);
    conversation->setDraft("Pour les achats");
    conversation->offerDocument(QUrl::fromLocalFile(files.filePath("absent.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !conversation->error().isEmpty(); }));

    // Another group: an empty composer and no alert of the first one.
    open(zou.house);
    EXPECT_GE(drafts.count(), 2);
    EXPECT_TRUE(conversation->draft().isEmpty());
    EXPECT_TRUE(conversation->error().isEmpty());
    conversation->setDraft("Pour la maison");
    open(group);
    EXPECT_EQ(conversation->draft(), "Pour les achats");
    open(zou.house);
    EXPECT_EQ(conversation->draft(), "Pour la maison");
    open(group);

    // A text that went out empties its draft...
    QSignalSpy sent(conversation.get(), &ConversationModel::sent);
    conversation->send(conversation->draft());
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }));
    EXPECT_TRUE(conversation->draft().isEmpty());

    // ...but words typed while it was on its way stay.
    conversation->setDraft("Premier");
    conversation->send("Premier");
    conversation->setDraft("Premier, puis second");
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 2; }));
    EXPECT_EQ(conversation->draft(), "Premier, puis second");
    ASSERT_TRUE(listed(2));
}

TEST_F(ConversationTest, DocumentsAreOfferedDownloadedAndSavedWhereTheUserSays) {
    // Awa offers a document: the notice, and her bubble reads "Disponible".
    const QString path = files.filePath("devis mars.pdf");
    QByteArray content(300 * 1024, 'x');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    conversation->offerDocument(QUrl::fromLocalFile(files.filePath("absent.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !conversation->error().isEmpty(); }));
    conversation->offerDocument(QUrl::fromLocalFile(path));
    EXPECT_TRUE(conversation->error().isEmpty()); // cleared as the offer starts
    ASSERT_TRUE(waitUntil([&] { return !conversation->notice().isEmpty(); }));
    EXPECT_EQ(conversation->notice().toStdString(), tw::p2p::kDocumentOfferedText);
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(role(0, MessageListModel::FileStatusRole).toString(), "Disponible");
    EXPECT_EQ(role(0, MessageListModel::FileSizeRole).toString(),
              "0.29 Mo · de pair à pair, jamais stocké");

    // Bob downloads it.
    tw::storage::LocalMessage offered;
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = run(bob.client().messages(group));
        if (!messages.empty()) {
            offered = messages.back();
        }
        return !messages.empty();
    }));
    run(bobSharing().downloadDocument(offered, group, {}));
    ASSERT_EQ(bobSaver->saved.size(), 1u);
    EXPECT_EQ(bobSaver->saved.front(), content);

    // Bob offers one back; Awa downloads it with progress, then says where to save it.
    const QString bobsPath = files.filePath("réponse.txt");
    const QByteArray answer(3 * 1024 * 1024 + 17, 'r');
    {
        QFile out(bobsPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(answer);
    }
    (void)run(bobSharing().offerDocument(group, bobsPath));
    ASSERT_TRUE(listed(2));
    QSignalSpy progress(&list(), &MessageListModel::dataChanged);
    QSignalSpy asked(conversation.get(), &ConversationModel::saveRequested);
    conversation->download(1);
    EXPECT_TRUE(role(1, MessageListModel::DownloadingRole).toBool());
    EXPECT_EQ(role(1, MessageListModel::ProgressTextRole).toString(), "0 %");
    conversation->download(1); // a second press while it runs starts nothing
    ASSERT_TRUE(waitUntil([&] { return asked.count() == 1; }, 20000));
    EXPECT_GT(progress.count(), 2);
    EXPECT_TRUE(conversation->saveUrl().toLocalFile().endsWith("/réponse.txt"));
    EXPECT_EQ(conversation->saveFilters().last(), "Tous les fichiers (*)");
    const QString target = files.filePath("enregistré.txt");
    conversation->saveTo(QUrl::fromLocalFile(target));
    ASSERT_TRUE(waitUntil([&] { return !role(1, MessageListModel::DownloadingRole).toBool(); }));
    EXPECT_EQ(role(1, MessageListModel::DownloadErrorRole).toString(), "");
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), answer);

    // Cancelling the dialog saves nothing and shows nothing.
    QFile::remove(target);
    conversation->download(1);
    ASSERT_TRUE(waitUntil([&] { return asked.count() == 2; }, 20000));
    conversation->cancelSave();
    ASSERT_TRUE(waitUntil([&] { return !role(1, MessageListModel::DownloadingRole).toBool(); }));
    EXPECT_EQ(role(1, MessageListModel::DownloadErrorRole).toString(), "");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(conversation->error().isEmpty());

    // An announcement of a document Bob no longer offers: the failure shows in
    // its bubble only, and the button is there to start over.
    crypto::FilePayload gone{"retire", "ancien.pdf", 10, "application/pdf", "", "", ""};
    const tw::net::SendOptions toTheGroup;
    run(bob.client().send(group, gone, toTheGroup));
    ASSERT_TRUE(listed(3));
    conversation->download(2);
    ASSERT_TRUE(waitUntil(
        [&] { return !role(2, MessageListModel::DownloadErrorRole).toString().isEmpty(); }, 20000));
    EXPECT_FALSE(role(2, MessageListModel::DownloadingRole).toBool());
    EXPECT_TRUE(conversation->error().isEmpty());
}

TEST_F(ConversationTest, AnImportedHistoryShowsItsCountAndLeavesAnEarlierErrorAlone) {
    call("POST", "/v1/groups/" + group + "/settings", tw::Json{{"historyShare", "all"}}, awa.token);
    // A note Bob kept to himself: Awa never received it.
    const tw::net::SendOptions toBobOnly{"message", bob.userId()};
    run(bob.client().send(group, crypto::TextPayload{"Note d'avant", tw::nowIsoTime()}, toBobOnly));
    (void)run(bobSharing().shareHistoryWith(group, awa.userId));
    ASSERT_TRUE(listed(1));
    ASSERT_EQ(role(0, MessageListModel::KindRole).toString(), "history");
    EXPECT_EQ(role(0, MessageListModel::TextRole).toString(),
              "Nom de bob te partage 1 message(s) de l'historique du groupe.");

    conversation->offerDocument(QUrl::fromLocalFile(files.filePath("absent.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !conversation->error().isEmpty(); }));
    const QString earlier = conversation->error();
    conversation->importHistory(0);
    ASSERT_TRUE(waitUntil([&] { return !conversation->notice().isEmpty(); }, 20000));
    EXPECT_EQ(conversation->notice().toStdString(), tw::p2p::importedText(1));
    EXPECT_EQ(conversation->error(), earlier);
    // The imported message is listed, marked as shared history.
    ASSERT_TRUE(listed(2));
    const int imported = role(0, MessageListModel::KindRole).toString() == "text" ? 0 : 1;
    EXPECT_EQ(role(imported, MessageListModel::TextRole).toString(), "Note d'avant");
    EXPECT_EQ(role(imported, MessageListModel::SenderRole).toString(),
              "Nom de bob · historique partagé");
}

TEST_F(ConversationTest, DroppedFilesAreOfferedInTurnAndAFolderIsRefused) {
    const auto fileAt = [&](const QString& name, qint64 size) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size)); // sparse: a large one costs nothing
        return QUrl::fromLocalFile(file.fileName());
    };
    QDir(files.path()).mkdir("rapports");
    // A pipe would hold the reading forever; a file URL with a host is another computer's.
    ASSERT_EQ(::mkfifo(files.filePath("tube").toLocal8Bit().constData(), 0600), 0);
    const QList<QUrl> dropped{fileAt("devis.pdf", 1200),
                              QUrl::fromLocalFile(files.filePath("rapports")),
                              fileAt("enorme.iso", 500LL * 1024 * 1024 + 1),
                              fileAt("plan.png", 300),
                              QUrl(QStringLiteral("https://exemple.org/page.html")),
                              QUrl::fromLocalFile(files.filePath("tube")),
                              QUrl(QStringLiteral("file://serveur/partage/devis.pdf"))};
    conversation->offerFiles(dropped);
    // The refusals that need no reading are said at once.
    const QString refusals =
        "« rapports » est un dossier : seuls des fichiers s'envoient.\n"
        "« https://exemple.org/page.html » n'est pas un fichier de cet ordinateur.\n"
        "« tube » n'est pas un fichier ordinaire : seuls des fichiers s'envoient.\n"
        "« file://serveur/partage/devis.pdf » n'est pas un fichier de cet ordinateur.";
    EXPECT_EQ(conversation->error(), refusals);
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(role(0, MessageListModel::FileNameRole).toString(), "devis.pdf");
    EXPECT_EQ(role(1, MessageListModel::FileNameRole).toString(), "plan.png");
    EXPECT_EQ(conversation->error(), refusals + "\n500 Mo maximum par document");
    EXPECT_EQ(conversation->notice().toStdString(), tw::p2p::kDocumentOfferedText);
    ASSERT_TRUE(waitUntil([&] { return run(bob.client().messages(group)).size() == 2; }));
}

// Replying, editing, deleting, reacting and mentioning from the conversation, as
// both members see it; a peer that speaks only the plain text reads the fallbacks.
TEST_F(ConversationTest, RepliesEditsDeletionsReactionsAndMentionsBothWays) {
    QSignalSpy sent(conversation.get(), &ConversationModel::sent);
    bobSays("On livre vendredi ?");
    ASSERT_TRUE(listed(1));
    const std::string bobsId = role(0, MessageListModel::MessageIdRole).toString().toStdString();
    EXPECT_FALSE(role(0, MessageListModel::CanEditRole).toBool()); // not Awa's
    EXPECT_FALSE(role(0, MessageListModel::CanDeleteRole).toBool());

    // A reply that mentions Bob, chosen from the "@" list.
    conversation->replyTo(0);
    EXPECT_EQ(conversation->composeMode(), "reply");
    EXPECT_EQ(conversation->composeText(), "Réponse à Nom de bob : On livre vendredi ?");
    conversation->findMentions("no");
    ASSERT_EQ(conversation->mentionCandidates().size(), 1);
    const QVariantMap candidate = conversation->mentionCandidates()[0].toMap();
    EXPECT_EQ(candidate["name"], "Nom de bob");
    const QString written = conversation->chooseMention(candidate["userId"].toString());
    EXPECT_EQ(written, "@Nom de bob");
    conversation->findMentions("zz");
    EXPECT_TRUE(conversation->mentionCandidates().isEmpty());
    conversation->send(written + " oui, vendredi");
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }));
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(conversation->composeMode(), "");
    EXPECT_EQ(role(1, MessageListModel::QuoteSenderRole).toString(), "Nom de bob");
    EXPECT_EQ(role(1, MessageListModel::QuoteTextRole).toString(), "On livre vendredi ?");
    EXPECT_FALSE(role(1, MessageListModel::QuoteFromSenderRole).toBool());
    EXPECT_TRUE(role(1, MessageListModel::CanEditRole).toBool());
    ASSERT_TRUE(waitUntil([&] { return run(bob.client().messages(group)).size() == 2; }));
    const auto atBob = run(bob.client().messages(group));
    const auto extras = crypto::readExtras(atBob[1].plain);
    ASSERT_TRUE(extras.replyTo);
    EXPECT_EQ(extras.replyTo->id, bobsId);
    EXPECT_EQ(extras.mentions, std::vector<std::string>{asTestUser(bob).userId});
    // What a device without these fields reads: the reply's own text.
    EXPECT_EQ(atBob[1].plain.as<crypto::TextPayload>()->text, "@Nom de bob oui, vendredi");

    // An edit borrows the composer: what it held comes back when the edit is given up.
    conversation->setDraft("à finir");
    conversation->editMessage(1);
    EXPECT_EQ(conversation->draft(), "@Nom de bob oui, vendredi");
    conversation->cancelCompose();
    EXPECT_EQ(conversation->draft(), "à finir");
    EXPECT_EQ(conversation->composeMode(), "");
    conversation->setDraft({});

    // Up in an empty composer edits the last own message; the quote stays.
    ASSERT_TRUE(conversation->editLast());
    EXPECT_EQ(conversation->composeText(), "Modification du message");
    EXPECT_EQ(conversation->draft(), "@Nom de bob oui, vendredi");
    conversation->send("@Nom de bob oui, samedi");
    ASSERT_TRUE(waitUntil([&] { return role(1, MessageListModel::EditedRole).toBool(); }));
    EXPECT_EQ(role(1, MessageListModel::TextRole).toString(), "@Nom de bob oui, samedi");
    EXPECT_EQ(role(1, MessageListModel::QuoteIdRole).toString().toStdString(), bobsId);
    EXPECT_EQ(list().rowCount(), 2);
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = run(bob.client().messages(group));
        return messages.size() == 2 && messages[1].edited;
    }));

    // Reactions: toggled, counted, named; one that is not one character is refused.
    conversation->toggleReaction(0, "👍");
    ASSERT_TRUE(
        waitUntil([&] { return role(0, MessageListModel::ReactionsRole).toList().size() == 1; }));
    const QVariantMap chip = role(0, MessageListModel::ReactionsRole).toList()[0].toMap();
    EXPECT_EQ(chip["count"], 1);
    EXPECT_TRUE(chip["mine"].toBool());
    EXPECT_EQ(chip["accessible"], "👍 1 : Nom de awa");
    conversation->toggleReaction(0, "👍👍");
    EXPECT_EQ(conversation->error(), "Une réaction est un seul emoji");
    conversation->toggleReaction(0, "👍");
    ASSERT_TRUE(
        waitUntil([&] { return role(0, MessageListModel::ReactionsRole).toList().isEmpty(); }));

    // A mention of Awa by Bob is marked; deleting leaves "Message supprimé".
    const tw::net::SendOptions toTheGroup;
    run(bob.client().send(group,
                          crypto::textWithExtras("@Nom de awa tu confirmes ?", tw::nowIsoTime(),
                                                 std::nullopt, {awa.userId}),
                          toTheGroup));
    ASSERT_TRUE(listed(3));
    EXPECT_TRUE(role(2, MessageListModel::MentionsMeRole).toBool());
    EXPECT_FALSE(role(1, MessageListModel::MentionsMeRole).toBool());
    conversation->deleteForEveryone(1);
    ASSERT_TRUE(waitUntil([&] { return role(1, MessageListModel::DeletedRole).toBool(); }));
    EXPECT_EQ(role(1, MessageListModel::TextRole).toString(), "Message supprimé");
    EXPECT_FALSE(role(1, MessageListModel::CanEditRole).toBool());
    EXPECT_EQ(role(1, MessageListModel::QuoteIdRole).toString(), "");
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = run(bob.client().messages(group));
        return messages.size() == 3 && messages[1].deleted;
    }));
}
