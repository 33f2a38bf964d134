// The conversation and its panels in the real window, offscreen: Awa in the
// window, Bob a signed-in device of the same process with his own peer-to-peer
// transfer. Screenshots of each state are kept for review.

#include "core/time_stamp.h"
#include "crypto/message_acts.h"
#include "p2p/sharing.h"
#include "p2p/transfer_protocol.h"
#include "screen_fixture.h"
#include "storage/partial_downloads.h"
#include "ui/models/file_places.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QTest>

using namespace tw::test;
namespace crypto = tw::crypto;

namespace {

class ConversationScreenTest : public ScreenTest {
protected:
    // Awa administers "Achats groupés", where Bob is a member and anyone may share history.
    void SetUp() override {
        ScreenTest::SetUp();
        bob = signedIn("bob");
        awa = registerUser("awa");
        zou = buyCommunity(awa);
        group = createGroup(awa, zou.id);
        addToGroup(awa, group, asTestUser(bob));
        call("POST", "/v1/groups/" + group + "/settings", tw::Json{{"historyShare", "all"}},
             awa.token);
    }

    void openAchats(QSize size = {1200, 780}) {
        openWindow(size);
        signInThroughTheScreen("awa");
        press(QAccessible::Button, "Achats groupés, Inter-entreprises");
        ASSERT_TRUE(exists(QAccessible::StaticText,
                           "Groupe inter-entreprises · chiffré de bout en bout · 2 membre(s)",
                           5000));
    }

    tw::p2p::Sharing bobSharing() { return tw::p2p::Sharing(bob.client(), *bob.transfer, kept); }

    void bobSends(const crypto::PlainPayload& plain) {
        const tw::net::SendOptions toTheGroup;
        run(bob.client().send(group, plain, toTheGroup));
    }

    // A bubble is listed under this accessible text (sender, text, time).
    bool bubble(const QString& startsWith, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                for (QAccessibleInterface* item : findAll(QAccessible::ListItem)) {
                    if (item->text(QAccessible::Name).startsWith(startsWith)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    QString fileOf(const QString& name, const QByteArray& content) {
        QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    // Answers the open file dialog with this file as a person would: the folder
    // typed in "Dossier", then the file's row pressed, or the name typed and
    // "Enregistrer" (offscreen has no desktop dialog: the program's own shows).
    void answerDialog(const char* objectName, const QString& path, bool closes = true) {
        QObject* dialog = object(objectName);
        ASSERT_NE(dialog, nullptr);
        // A save dialog opens once the whole download is in, which takes long under sanitizers.
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, 60000));
        const bool saving = dialog->property("saving").toBool();
        ASSERT_NE(
            find(QAccessible::Dialog, saving ? "Enregistrer le document" : "Envoyer un document"),
            nullptr);
        screenshot(QString::fromLatin1(objectName));
        // Saving starts on the name, ready to be typed over; choosing, on the folder.
        EXPECT_TRUE(
            waitUntil([&] { return focusedName() == (saving ? "Nom du fichier" : "Dossier"); }));
        const QFileInfo file(path);
        goToFolder(file.absolutePath());
        ASSERT_NE(find(QAccessible::List, "Contenu de " + file.absolutePath()), nullptr);
        if (saving) {
            setField("Nom du fichier", file.fileName());
            press(QAccessible::Button, "Enregistrer");
        } else {
            // Pressing a file's row chooses it, as Enter or a double click does.
            press(QAccessible::ListItem, file.fileName() + ", " + sizeText(file.size()));
        }
        if (closes) {
            ASSERT_TRUE(waitUntil([&] { return !dialog->property("opened").toBool(); }));
        }
    }

    void setField(const QString& name, const QString& text) {
        QAccessibleInterface* field = find(QAccessible::EditableText, name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->object()->setProperty("text", text);
    }
    void goToFolder(const QString& folder) {
        QAccessibleInterface* field = find(QAccessible::EditableText, "Dossier");
        ASSERT_NE(field, nullptr);
        field->object()->setProperty("text", folder);
        qobject_cast<QQuickItem*>(field->object())->forceActiveFocus();
        key(Qt::Key_Return);
    }
    QAccessibleInterface* focusedControl() {
        QObject* item = window->view().activeFocusItem();
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }
    QString focusedName() {
        QAccessibleInterface* focused = focusedControl();
        return focused ? focused->text(QAccessible::Name) : QString();
    }
    static QString sizeText(qint64 bytes) { return tw::ui::FilePlaces::sizeText(bytes); }

    TransferDevice bob;
    TestUser awa;
    Community zou;
    std::string group;
    std::shared_ptr<KeptDocuments> kept = std::make_shared<KeptDocuments>();
    QTemporaryDir files;
};

QString messageText(QAccessibleInterface* field) {
    return field ? field->text(QAccessible::Value) : QString();
}

} // namespace

TEST_F(ConversationScreenTest, TheComposerEveryKindOfBubbleAndDocumentsBothWays) {
    openAchats();
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Aucun message sur cet appareil. Les messages sont gardés uniquement sur "
                       "tes appareils."));
    screenshotsAtBothWidths("conversation-empty");

    // Enter sends the trimmed text; Shift+Enter breaks the line; blank sends nothing.
    type("Message", "  Bonjour à tous  ");
    key(Qt::Key_Return);
    ASSERT_TRUE(bubble("Moi, Bonjour à tous, "));
    ASSERT_TRUE(waitUntil(
        [&] { return messageText(find(QAccessible::EditableText, "Message")).isEmpty(); }));
    type("Message", "Ligne 1");
    key(Qt::Key_Return, Qt::ShiftModifier);
    type("Message", "Ligne 2");
    key(Qt::Key_Return);
    ASSERT_TRUE(bubble("Moi, Ligne 1\nLigne 2, "));
    type("Message", "   ");
    key(Qt::Key_Return);
    EXPECT_EQ(messageText(find(QAccessible::EditableText, "Message")), "   ");
    // Tab leaves the message box, as in every form, and writes nothing into it.
    key(Qt::Key_Tab);
    EXPECT_EQ(messageText(find(QAccessible::EditableText, "Message")), "   ");
    EXPECT_NE(window->view().activeFocusItem(),
              find(QAccessible::EditableText, "Message")->object());
    // Each group keeps its own unsent text.
    press(QAccessible::Button, "Entreprise de awa, Entreprise");
    ASSERT_TRUE(waitUntil(
        [&] { return messageText(find(QAccessible::EditableText, "Message")).isEmpty(); }));
    press(QAccessible::Button, "Achats groupés, Inter-entreprises");
    ASSERT_TRUE(waitUntil(
        [&] { return messageText(find(QAccessible::EditableText, "Message")) == "   "; }));
    ASSERT_TRUE(waitUntil([&] { return run(bob.client().messages(group)).size() == 2; }));

    // Bob writes, offers two documents (one he stops offering), and shares his history.
    bobSends(
        crypto::TextPayload{"Un mot très long : " + std::string(120, 'o') + "h", tw::nowIsoTime()});
    bobSends(crypto::NoticePayload{"Système : Awa a quitté le groupe.", tw::nowIsoTime()});
    QByteArray report(24 * 1024 * 1024, '\0');
    for (int i = 0; i < report.size(); i += 4096) {
        report[i] = static_cast<char>(i / 4096);
    }
    (void)run(
        bobSharing().offerDocument(group, fileOf("ancien devis.pdf", QByteArray(1572864, 'a'))));
    // Bob's program restarts: what it offered before is no longer offered.
    bob.transfer = std::make_unique<tw::p2p::PeerTransfer>(bob.client(), rtc);
    (void)run(bobSharing().offerDocument(group, fileOf("rapport annuel.pdf", report)));
    const tw::net::SendOptions toBobOnly{"message", bob.userId()};
    run(bob.client().send(group, crypto::TextPayload{"Note d'avant", tw::nowIsoTime()}, toBobOnly));
    (void)run(bobSharing().shareHistoryWith(group, awa.userId));
    // A peer's "notice" is his message, never a system line.
    ASSERT_TRUE(bubble("Nom de bob, Système : Awa a quitté le groupe., "));
    ASSERT_TRUE(bubble("Nom de bob, Nom de bob te partage "));

    // Awa offers a document through the file picker.
    press(QAccessible::Button, "Envoyer un document");
    answerDialog("pickDialog", fileOf("devis mars.pdf", QByteArray(1572864, 'd')));
    ASSERT_TRUE(
        exists(QAccessible::StatusBar, QString::fromUtf8(tw::p2p::kDocumentOfferedText), 5000));
    ASSERT_TRUE(bubble("Moi, devis mars.pdf, "));
    ASSERT_TRUE(exists(QAccessible::StaticText, "Disponible"));
    screenshotsAtBothWidths("conversation");

    // Bob's report: progress in the button, then the save dialog, then the bytes.
    press(QAccessible::Button, "Télécharger rapport annuel.pdf");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QAccessibleInterface* b : findAll(QAccessible::Button)) {
                const QString name = b->text(QAccessible::Name);
                if (name.endsWith(" %") && name != "0 %") {
                    return true;
                }
            }
            return false;
        },
        20000));
    screenshotsAtBothWidths("download-progress");
    // Saved over a file of the same name, which is replaced only once Awa said so.
    const QString saved = fileOf("enregistré.pdf", "ancien contenu");
    answerDialog("saveDialog", saved, false);
    answerQuestion("Annuler");
    ASSERT_NE(find(QAccessible::Dialog, "Enregistrer le document"), nullptr);
    EXPECT_EQ(QFileInfo(saved).size(), qint64{14});
    press(QAccessible::Button, "Enregistrer");
    ASSERT_NE(
        find(QAccessible::Dialog, "Le fichier « enregistré.pdf » existe déjà. Le remplacer ?"),
        nullptr);
    answerQuestion("OK");
    ASSERT_TRUE(waitUntil([&] { return QFile(saved).size() == report.size(); }, 20000));
    QFile savedFile(saved);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(savedFile.readAll(), report);

    // The document Bob no longer offers: the failure in its bubble.
    press(QAccessible::Button, "Télécharger ancien devis.pdf");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QAccessibleInterface* a : findAll(QAccessible::AlertMessage)) {
                if (!a->text(QAccessible::Name).isEmpty()) {
                    return true;
                }
            }
            return false;
        },
        20000));
    screenshotsAtBothWidths("download-failed");

    // Bob's history: imported, with its count.
    press(QAccessible::Button, "Importer");
    ASSERT_TRUE(
        exists(QAccessible::StatusBar, QString::fromStdString(tw::p2p::importedText(1)), 10000));
    ASSERT_TRUE(bubble("Nom de bob · historique partagé, Note d'avant, "));

    // Bob downloads Awa's document.
    tw::storage::LocalMessage offered;
    for (const auto& m : run(bob.client().messages(group))) {
        if (m.plain.type() == "file" && m.mine == false) {
            offered = m;
        }
    }
    double progress = 0;
    tw::p2p::PeerTransfer::Progress reported = [&](double p) { progress = p; };
    run(bobSharing().downloadDocument(offered, group, reported));
    EXPECT_EQ(progress, 1.0);
    ASSERT_EQ(kept->saved.size(), 1u);
    EXPECT_EQ(kept->saved.front(), QByteArray(1572864, 'd'));
}

// A download a cut left in part: the button offers to resume it and the rest
// comes; signing out while documents are offered asks whether to keep them.
TEST_F(ConversationScreenTest, ACutDownloadResumesAndSigningOutAsksAboutTheDocuments) {
    QByteArray plans(80 * tw::p2p::kChunkSize + 123, '\0');
    for (int i = 0; i < plans.size(); i += 512) {
        plans[i] = static_cast<char>(i / 512);
    }
    openAchats();
    const auto announced = run(bobSharing().offerDocument(group, fileOf("plans.pdf", plans)));
    const auto file = announced.plain.as<crypto::FilePayload>();
    ASSERT_TRUE(exists(QAccessible::Button, "Télécharger plans.pdf", 5000));
    // What an earlier, cut attempt left in Awa's profile: 50 whole chunks of 81.
    const QString partial = tw::storage::PartialDownloads(dataFolder.path(), awa.userId)
                                .pathOf(group, file->fileId, bob.deviceId());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(partial).absolutePath()));
    QFile held(partial);
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write(plans.left(50 * tw::p2p::kChunkSize));
    held.close();
    // Seen again when the group is opened again (after a restart, at its first opening).
    press(QAccessible::Button, "Entreprise de awa, Entreprise");
    press(QAccessible::Button, "Achats groupés, Inter-entreprises");
    ASSERT_TRUE(exists(QAccessible::Button, "Reprendre (62 %) plans.pdf", 5000));
    screenshotsAtBothWidths("download-resume");
    press(QAccessible::Button, "Reprendre (62 %) plans.pdf");
    const QString saved = files.filePath("plans reçus.pdf");
    answerDialog("saveDialog", saved);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(saved).size() == plans.size(); }, 20000));
    QFile back(saved);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == plans);
    EXPECT_FALSE(QFile::exists(partial));
    ASSERT_TRUE(exists(QAccessible::Button, "Télécharger plans.pdf", 5000));

    press(QAccessible::Button, "Envoyer un document");
    answerDialog("pickDialog", fileOf("devis mars.pdf", "devis"));
    ASSERT_TRUE(exists(QAccessible::StaticText, "Disponible", 5000));
    press(QAccessible::Button, "Paramètres");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Paramètres", 5000));
    ASSERT_TRUE(exists(QAccessible::CheckBox, "Lancer Tarnwell à l'ouverture de session"));
    press(QAccessible::Button, "Se déconnecter");
    ASSERT_TRUE(exists(QAccessible::Dialog,
                       "Tu partages 1 document depuis cet ordinateur. Garde-le pour qu'il soit de "
                       "nouveau disponible à ta prochaine connexion ici, ou retire-le.",
                       5000));
    screenshot("sign-out-with-documents");
    answerQuestion("Garder mes documents partagés");
    ASSERT_TRUE(exists(QAccessible::Button, "Me connecter", 5000));
}

// The program's own file dialog, by keyboard: a typed folder that does not exist,
// hidden files left out, folders first, Enter into a folder, Backspace back out,
// a file chosen with the arrows and sent with "Ouvrir".
TEST_F(ConversationScreenTest, TheProgramsOwnFileDialogByKeyboard) {
    QDir(files.path()).mkpath("rapports");
    fileOf("rapports/bilan.pdf", "bilan");
    fileOf(".cache", "caché");
    fileOf("a-lire.txt", "x");
    openAchats();
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "Message"; }));
    key(Qt::Key_Backtab);
    ASSERT_EQ(focusedName(), "Envoyer un document");
    key(Qt::Key_Return);
    QObject* dialog = object("pickDialog");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    // The keyboard starts on the folder field.
    ASSERT_TRUE(waitUntil([&] {
        QAccessibleInterface* focused = focusedControl();
        return focused && focused->text(QAccessible::Name) == "Dossier";
    }));

    goToFolder(files.filePath("nulle-part"));
    QAccessibleInterface* place = find(QAccessible::EditableText, "Dossier");
    EXPECT_EQ(place->text(QAccessible::Description), "Ce dossier n'existe pas.");

    goToFolder(files.path());
    ASSERT_NE(find(QAccessible::List, "Contenu de " + files.path()), nullptr);
    screenshot("file-chooser");
    window->view().resize(600, 700);
    screenshot("file-chooser-600");
    window->view().resize(1200, 780);
    ASSERT_NE(find(QAccessible::ListItem, "rapports, dossier"), nullptr);
    ASSERT_NE(find(QAccessible::ListItem, "a-lire.txt, 1 octet"), nullptr);
    EXPECT_EQ(find(QAccessible::ListItem, ".cache, 6 octets", 0), nullptr);
    EXPECT_TRUE(place->text(QAccessible::Description).endsWith("Entrée pour y aller."));

    // Tab from the field through the places to the list's first row: the folder.
    for (int step = 0; step < 8 && focusedName() != "rapports, dossier"; ++step) {
        key(Qt::Key_Tab);
    }
    ASSERT_EQ(focusedName(), "rapports, dossier");
    key(Qt::Key_Return);
    ASSERT_NE(find(QAccessible::List, "Contenu de " + files.filePath("rapports")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "bilan.pdf, 5 octets"; }));
    key(Qt::Key_Backspace);
    ASSERT_NE(find(QAccessible::List, "Contenu de " + files.path()), nullptr);
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "rapports, dossier"; }));
    key(Qt::Key_Down);
    ASSERT_EQ(focusedName(), "a-lire.txt, 1 octet");
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "Annuler");
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "Ouvrir");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("opened").toBool(); }));
    ASSERT_TRUE(bubble("Moi, a-lire.txt, "));
    // The keyboard is back on the button that opened the dialog.
    EXPECT_EQ(focusedName(), "Envoyer un document");
}

TEST_F(ConversationScreenTest, TheMembersPanelItsActionsAndTheirConfirmation) {
    openAchats();
    bobSends(crypto::TextPayload{"Bonjour Awa", tw::nowIsoTime()});
    ASSERT_TRUE(bubble("Nom de bob, Bonjour Awa, "));
    press(QAccessible::Button, "Membres");
    ASSERT_TRUE(exists(QAccessible::Pane, "Membres", 2000));
    ASSERT_TRUE(exists(QAccessible::StaticText, "Nom de bob"));
    screenshotsAtBothWidths("members-panel");

    // Awa shares her history with Bob, who had lost his; he imports it.
    run(bob.client().wipe(group));
    press(QAccessible::Button, "Partager l'historique avec Nom de bob");
    ASSERT_TRUE(exists(QAccessible::StatusBar,
                       "Historique proposé à Nom de bob (reste disponible tant que Tarnwell est "
                       "ouvert).",
                       10000));
    tw::storage::LocalMessage share;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : run(bob.client().messages(group))) {
            if (m.plain.type() == "history") {
                share = m;
            }
        }
        return !share.id.empty();
    }));
    EXPECT_EQ(run(bobSharing().importSharedHistory(share, group)), 1u);

    press(QAccessible::Button, "Nommer admin Nom de bob");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Rôle modifié.", 5000));
    ASSERT_TRUE(exists(QAccessible::Button, "Retirer admin Nom de bob", 5000));

    // Cancel sends nothing; OK removes.
    press(QAccessible::Button, "Retirer Nom de bob");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Retirer Nom de bob du groupe ?", 5000));
    screenshot("members-confirm-remove");
    answerQuestion("Annuler");
    ASSERT_TRUE(waitUntil([&] { return openQuestion() == nullptr; }));
    EXPECT_EQ(call("GET", "/v1/groups/" + group + "/members", std::nullopt, awa.token).body.size(),
              2u);
    press(QAccessible::Button, "Retirer Nom de bob");
    answerQuestion("OK");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Membre retiré.", 5000));
    ASSERT_TRUE(waitUntil(
        [&] { return !exists(QAccessible::Button, "Partager l'historique avec Nom de bob"); }));
}

namespace {

// Every text item shown whose text holds `part`.
std::vector<QQuickItem*> textItemsHolding(QQuickItem* root, const QString& part) {
    std::vector<QQuickItem*> found;
    if (root->isVisible() && root->inherits("QQuickText") &&
        root->property("text").toString().contains(part)) {
        found.push_back(root);
    }
    for (QQuickItem* child : root->childItems()) {
        for (QQuickItem* item : textItemsHolding(child, part)) {
            found.push_back(item);
        }
    }
    return found;
}

} // namespace

// What another member wrote is drawn as it was written: markup in a display name
// or a document's name is shown as its characters, on one line at the text's size.
TEST_F(ConversationScreenTest, NamesWithMarkupAreDrawnAsPlainText) {
    const std::string name = "Mal<br><font size=7>ADMIN</font>";
    TransferDevice mallory = signedIn("mallory", {}, "127.0.0.1", 0, name);
    addToGroup(awa, group, asTestUser(mallory));
    openWindow();
    signInThroughTheScreen("awa");
    press(QAccessible::Button, "Achats groupés, Inter-entreprises");
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Groupe inter-entreprises · chiffré de bout en bout · 3 membre(s)", 5000));
    const tw::net::SendOptions toTheGroup;
    run(mallory.client().send(group, crypto::TextPayload{"Bonjour", tw::nowIsoTime()}, toTheGroup));
    crypto::FilePayload file;
    file.fileId = crypto::newMessageId();
    file.name = "<img src=\"data:image/png;base64,iVBORw0KGgo=\" width=400 height=300>devis.pdf";
    file.size = 1024;
    file.sha256 = std::string(64, '0');
    file.key = tw::crypto::toBase64(QByteArray(32, 'k'));
    file.sentAt = tw::nowIsoTime();
    run(mallory.client().send(group, crypto::PlainPayload(file), toTheGroup));
    ASSERT_TRUE(bubble(QString::fromStdString(name) + ", Bonjour, ", 10000));
    press(QAccessible::Button, "Membres");
    ASSERT_TRUE(exists(QAccessible::Pane, "Membres", 2000));
    ASSERT_TRUE(exists(QAccessible::StaticText, QString::fromStdString(name), 5000));
    screenshot("markup-as-text");

    QQuickItem* root = window->view().rootObject();
    const std::pair<QString, int> shown[] = {
        {QStringLiteral("ADMIN</font>"), 2}, // the sender line, the members panel
        {QStringLiteral("devis.pdf"), 1},    // the document's name
    };
    for (const auto& [part, atLeast] : shown) {
        const std::vector<QQuickItem*> items = textItemsHolding(root, part);
        EXPECT_GE(static_cast<int>(items.size()), atLeast) << part.toStdString();
        for (QQuickItem* item : items) {
            EXPECT_EQ(item->property("textFormat").toInt(), 0) // Text.PlainText
                << item->property("text").toString().toStdString();
            // Every line at the text's own size: markup's size 7 would double it.
            const double line = 1.6 * item->property("font").value<QFont>().pixelSize();
            const int lines = item->property("lineCount").toInt();
            EXPECT_LE(item->height(), lines * line) << part.toStdString();
        }
    }
}

TEST_F(ConversationScreenTest, TheAdministrationPanelRequestsAndCode) {
    const TestUser carol = registerUser("carol");
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    call("POST", "/v1/join", tw::Json{{"code", code.body["code"]}}, carol.token);
    openWindow();
    signInThroughTheScreen("awa");
    press(QAccessible::Button, "Achats groupés, Inter-entreprises, 1 nouveau(x)");

    press(QAccessible::Button, "Membres");
    ASSERT_TRUE(exists(QAccessible::Pane, "Membres", 2000));
    press(QAccessible::Button, "Admin");
    // Opening one panel replaces the other.
    ASSERT_TRUE(exists(QAccessible::Pane, "Administration du groupe", 2000));
    EXPECT_FALSE(exists(QAccessible::Pane, "Membres"));
    ASSERT_TRUE(exists(QAccessible::StaticText, "Nom de carol, @carol", 5000));
    press(QAccessible::Button, "Générer un code");
    ASSERT_TRUE(exists(QAccessible::EditableText, "Code", 5000));
    screenshotsAtBothWidths("admin-panel");

    press(QAccessible::Button, "Accepter Nom de carol");
    ASSERT_TRUE(exists(QAccessible::StaticText, "Aucune demande en attente.", 5000));
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Groupe inter-entreprises · chiffré de bout en bout · 3 membre(s)", 5000));
    press(QAccessible::Button, "Admin");
    EXPECT_FALSE(exists(QAccessible::Pane, "Administration du groupe", 500));
}

TEST_F(ScreenTest, AMemberReadsTheAnnouncementsWithoutAComposer) {
    const TestUser bob = registerUser("bob");
    const TestUser awa = registerUser("awa");
    const Community mono = buyCommunity(bob, "Coopérative du Mono");
    addToGroup(bob, mono.house, awa);
    openWindow();
    signInThroughTheScreen("awa");
    // The first group of the first community opens by itself: the announcements.
    ASSERT_TRUE(
        exists(QAccessible::StaticText, "Seuls les admins publient dans les Annonces.", 5000));
    EXPECT_FALSE(exists(QAccessible::Button, "Envoyer un document"));
    EXPECT_FALSE(exists(QAccessible::EditableText, "Message"));
    EXPECT_FALSE(exists(QAccessible::Button, "Admin"));
    screenshotsAtBothWidths("annonces-member");
    press(QAccessible::Button, "Membres");
    ASSERT_TRUE(exists(QAccessible::Pane, "Membres", 2000));
    EXPECT_FALSE(exists(QAccessible::Button, "Quitter le groupe"));
}

namespace {

// Whether the bubble named `startsWith` is drawn inside the message list's view.
bool inSight(tw::test::ScreenTest& test, QQuickItem* list, const QString& startsWith,
             const std::vector<QAccessibleInterface*>& items) {
    (void)test;
    for (QAccessibleInterface* item : items) {
        auto* bubble = qobject_cast<QQuickItem*>(item->object());
        if (!bubble || !item->text(QAccessible::Name).startsWith(startsWith) ||
            !bubble->isVisible()) {
            continue;
        }
        const QPointF top = bubble->mapToItem(list, QPointF(0, 0));
        return top.y() >= 0 && top.y() + bubble->height() <= list->height();
    }
    return false;
}

} // namespace

TEST_F(ConversationScreenTest, TheSearchFieldFindsAndOpensAMessageByKeyboard) {
    openAchats();
    bobSends(crypto::TextPayload{"le devis signé est en pièce jointe", tw::nowIsoTime()});
    for (int i = 0; i < 30; ++i) {
        bobSends(crypto::TextPayload{"message " + std::to_string(i), tw::nowIsoTime()});
    }
    auto* list = qobject_cast<QQuickItem*>(object("messageList"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return inSight(*this, list, "Nom de bob, message 29", findAll(QAccessible::ListItem));
        },
        10000));

    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "Rechercher dans l'historique"; }));
    for (const QChar c : QStringLiteral("DEVIS")) {
        QTest::keyClick(&window->view(), c.toLatin1());
    }
    ASSERT_NE(find(QAccessible::StatusBar, "1 message trouvé"), nullptr);
    QAccessibleInterface* result = find(QAccessible::List, "Messages trouvés");
    ASSERT_NE(result, nullptr);
    bool named = false;
    for (QAccessibleInterface* item : findAll(QAccessible::ListItem)) {
        const QString name = item->text(QAccessible::Name);
        named = named || (name.startsWith("Achats groupés, Nom de bob, ") &&
                          name.endsWith(" : le devis signé est en pièce jointe"));
    }
    EXPECT_TRUE(named);
    // The groups give way to the results, and come back with Escape.
    EXPECT_FALSE(exists(QAccessible::Button, "Achats groupés, Inter-entreprises"));
    screenshotsAtBothWidths("search-results");

    // Down to the result, Enter: the conversation shows the message, marked.
    key(Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return focusedName().startsWith("Achats groupés, Nom de bob"); }));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return inSight(*this, list, "Nom de bob, le devis signé", findAll(QAccessible::ListItem));
    }));
    EXPECT_FALSE(inSight(*this, list, "Nom de bob, message 29", findAll(QAccessible::ListItem)));
    screenshot("search-opened");

    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return focusedName() == "Rechercher dans l'historique"; }));
    EXPECT_EQ(messageText(find(QAccessible::EditableText, "Rechercher dans l'historique")), "");
    EXPECT_TRUE(exists(QAccessible::Button, "Achats groupés, Inter-entreprises", 2000));
    // Typed again after the field was emptied: the search follows the field.
    QTest::keyClick(&window->view(), 'z');
    ASSERT_NE(find(QAccessible::StatusBar, "Aucun message trouvé."), nullptr);
    key(Qt::Key_Escape);
    EXPECT_EQ(find(QAccessible::List, "Messages trouvés", 0), nullptr);
    EXPECT_TRUE(qmlWarnings.empty());
}

TEST_F(ConversationScreenTest, ANotificationOpensItsGroupAtTheUnreadLine) {
    openAchats();
    for (int i = 0; i < 25; ++i) {
        bobSends(crypto::TextPayload{"déjà lu " + std::to_string(i), tw::nowIsoTime()});
    }
    ASSERT_TRUE(bubble("Nom de bob, déjà lu 24", 10000));
    press(QAccessible::Button, "Entreprise de awa, Entreprise");
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Groupe de l'entreprise · chiffré de bout en bout · 1 membre(s)", 5000));
    for (const char* text : {"un", "deux", "trois"}) {
        bobSends(crypto::TextPayload{text, tw::nowIsoTime()});
    }
    ASSERT_TRUE(
        exists(QAccessible::Button, "Achats groupés, Inter-entreprises, 3 nouveau(x)", 10000));

    // The person presses the desktop's notification: the window opens the group there.
    notifications->press(group);
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Groupe inter-entreprises · chiffré de bout en bout · 2 membre(s)", 5000));
    auto* list = qobject_cast<QQuickItem*>(object("messageList"));
    ASSERT_TRUE(waitUntil([&] {
        return inSight(*this, list, "Nouveaux messages. Nom de bob, un",
                       findAll(QAccessible::ListItem));
    }));
    EXPECT_FALSE(inSight(*this, list, "Nom de bob, déjà lu 0", findAll(QAccessible::ListItem)));
    screenshot("unread-line");

    // A group the user is no longer in is not opened by a late press.
    notifications->press("groupe-disparu");
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(exists(QAccessible::StaticText,
                       "Groupe inter-entreprises · chiffré de bout en bout · 2 membre(s)"));
    EXPECT_TRUE(qmlWarnings.empty());
}

TEST_F(ConversationScreenTest, FilesDroppedOrPastedAreOfferedAndAFolderRefused) {
    QDir(files.path()).mkdir("rapports");
    const QString plan = fileOf("plan.txt", "plan");
    const QString copied = fileOf("copie.txt", "copie");
    openAchats();

    const auto dropOnTheConversation = [&](const QList<QUrl>& urls) {
        auto* list = qobject_cast<QQuickItem*>(object("messageList"));
        const QPoint at =
            list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window->view(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window->view(), &move);
        EXPECT_TRUE(exists(QAccessible::StaticText, "Dépose ici pour envoyer de pair à pair"));
        screenshot("drop-over");
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window->view(), &drop);
    };
    dropOnTheConversation(
        {QUrl::fromLocalFile(plan), QUrl::fromLocalFile(files.filePath("rapports"))});
    ASSERT_TRUE(bubble("Moi, plan.txt, "));
    EXPECT_NE(find(QAccessible::AlertMessage,
                   "« rapports » est un dossier : seuls des fichiers s'envoient."),
              nullptr);
    EXPECT_FALSE(exists(QAccessible::StaticText, "Dépose ici pour envoyer de pair à pair"));

    // Pasted into the message box: a copied file is offered, a copied text typed.
    auto* copiedFiles = new QMimeData; // the clipboard takes it
    copiedFiles->setUrls({QUrl::fromLocalFile(copied)});
    QGuiApplication::clipboard()->setMimeData(copiedFiles);
    type("Message", "");
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(bubble("Moi, copie.txt, "));
    EXPECT_EQ(messageText(find(QAccessible::EditableText, "Message")), "");
    QGuiApplication::clipboard()->setText(QStringLiteral("à coller"));
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil(
        [&] { return messageText(find(QAccessible::EditableText, "Message")) == "à coller"; }));
    EXPECT_TRUE(qmlWarnings.empty());
}

// Reply, react, mention, edit and delete by keyboard alone, the way a screen
// reader names each part; Bob, in the same group, sees each act.
TEST_F(ConversationScreenTest, RepliesReactionsMentionsEditsAndDeletionsByKeyboard) {
    openAchats();
    bobSends(crypto::TextPayload{"On livre vendredi ?", tw::nowIsoTime()});
    ASSERT_TRUE(bubble("Nom de bob, On livre vendredi ?, "));
    QObject* list = object("messageList");
    ASSERT_NE(list, nullptr);
    const auto actOnRow = [&](int row, bool shiftF10) {
        qobject_cast<QQuickItem*>(list)->forceActiveFocus(Qt::TabFocusReason);
        list->setProperty("currentIndex", row);
        if (shiftF10) {
            key(Qt::Key_F10, Qt::ShiftModifier);
        } else {
            key(Qt::Key_Menu);
        }
        return find(QAccessible::Dialog, "Actions du message") != nullptr;
    };

    // Reply, with a mention chosen from the "@" list by arrows and Enter.
    ASSERT_TRUE(actOnRow(0, false));
    EXPECT_EQ(find(QAccessible::Button, "Modifier", 0), nullptr); // not Awa's message
    screenshot("message-actions");
    press(QAccessible::Button, "Répondre");
    ASSERT_TRUE(
        exists(QAccessible::StaticText, "Réponse à Nom de bob : On livre vendredi ?", 2000));
    EXPECT_EQ(focusedName(), "Message");
    type("Message", "@no");
    ASSERT_TRUE(exists(QAccessible::ListItem, "Nom de bob", 2000));
    screenshot("mention-list");
    key(Qt::Key_Return);
    EXPECT_EQ(messageText(find(QAccessible::EditableText, "Message")), "@Nom de bob ");
    type("Message", "oui, vendredi");
    // What is typed is drawn: the box holds its line (a box shorter than its line
    // once drew nothing of it).
    auto* box = qobject_cast<QQuickItem*>(find(QAccessible::EditableText, "Message")->object());
    EXPECT_GE(box->height(), box->property("cursorRectangle").toRectF().bottom());
    key(Qt::Key_Return);
    ASSERT_TRUE(bubble("Moi, @Nom de bob oui, vendredi, "));
    ASSERT_TRUE(exists(QAccessible::Link, "Citation de Nom de bob : On livre vendredi ?", 2000));
    EXPECT_FALSE(exists(QAccessible::StaticText, "Réponse à Nom de bob : On livre vendredi ?"));

    // A reaction from the picker, by Shift+F10; the chip toggles it back.
    ASSERT_TRUE(actOnRow(0, true));
    press(QAccessible::Button, "Réagir");
    ASSERT_NE(find(QAccessible::Dialog, "Réagir"), nullptr);
    screenshot("reaction-picker");
    press(QAccessible::Button, "👍");
    ASSERT_TRUE(exists(QAccessible::Button, "👍 1 : Nom de awa", 5000));
    screenshotsAtBothWidths("reactions");

    // Up in the empty box edits the last message; Escape gives up, Enter sends.
    QAccessibleInterface* composer = find(QAccessible::EditableText, "Message");
    qobject_cast<QQuickItem*>(composer->object())->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Up);
    ASSERT_TRUE(exists(QAccessible::StaticText, "Modification du message", 2000));
    EXPECT_EQ(messageText(composer), "@Nom de bob oui, vendredi");
    key(Qt::Key_Escape);
    EXPECT_FALSE(exists(QAccessible::StaticText, "Modification du message"));
    EXPECT_EQ(messageText(composer), "");
    key(Qt::Key_Up);
    composer->object()->setProperty("text", "@Nom de bob oui, samedi");
    key(Qt::Key_Return);
    ASSERT_TRUE(bubble("Moi, @Nom de bob oui, samedi, "));
    ASSERT_TRUE(waitUntil([&] {
        for (QAccessibleInterface* item : findAll(QAccessible::ListItem)) {
            if (item->text(QAccessible::Name).startsWith("Moi, @Nom de bob oui, samedi") &&
                item->text(QAccessible::Name).contains(", modifié")) {
                return true;
            }
        }
        return false;
    }));

    // A message of Bob's that mentions Awa is marked for her.
    const auto awaId = awa.userId;
    bobSends(crypto::textWithExtras("@Nom de awa tu confirmes ?", tw::nowIsoTime(), std::nullopt,
                                    {awaId}));
    ASSERT_TRUE(bubble("Te mentionne. Nom de bob, @Nom de awa tu confirmes ?, "));

    // Deleted for everyone once confirmed: its place stays, "Message supprimé".
    ASSERT_TRUE(actOnRow(1, false));
    press(QAccessible::Button, "Supprimer pour tous");
    ASSERT_NE(find(QAccessible::Dialog, "Supprimer ce message pour tous les membres ?"), nullptr);
    answerQuestion("Supprimer pour tous");
    ASSERT_TRUE(bubble("Moi, Message supprimé, "));
    screenshotsAtBothWidths("message-deleted");
    ASSERT_TRUE(waitUntil([&] {
        const auto atBob = run(bob.client().messages(group));
        return atBob.size() == 3 && atBob[1].deleted && atBob[0].reactions.size() == 1;
    }));
}
