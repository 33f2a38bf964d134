// The dialogs in the real window, offscreen, driven by accessible name: the code
// rule of the join dialog, a payment followed to its end, a community's
// management, the confirmations of the settings and the phone link. Screenshots
// of each dialog in each state are kept for review.

#include "screen_fixture.h"

#include <QFile>
#include <QQuickItem>

using namespace tw::test;

namespace {

// Drives the real window by role and accessible name: a test presses and types, then waits with a
// timeout for the text or control that must follow. Accounts, communities and codes are made on
// the server first, by direct requests, and the window is opened and signed in afterwards. A test
// that changes the server's settings does so before registering anyone. The members are filled by
// prepareAwa; a test that registers its own users leaves them empty. The second party in a scene
// acts through HTTP calls, since the one window belongs to the user who is signed in.
class DialogScreenTest : public ScreenTest {
protected:
    // Awa with her community and its group "Achats groupés", signed in in the window.
    void prepareAwa() {
        // Each step needs the one before: the purchase uses Awa's account, and the group is
        // created under the id of the community she bought.
        awa = registerUser("awa");
        zou = buyCommunity(awa);
        group = createGroup(awa, zou.id);
    }
    void openAsAwa() {
        prepareAwa();
        openWindow();
        signInThroughTheScreen("awa");
    }
    // The change is made in the fixture's own configuration, so it also holds for later restarts
    // within the same test.
    void restartWith(const std::function<void(tw::server::ServerConfig&)>& change) {
        change(config);
        restartServer();
    }
    // Waits up to five seconds by default. A test that must find the dialog still there passes 0.
    bool dialogOpen(const QString& title, int timeoutMs = 5000) {
        return exists(QAccessible::Dialog, title, timeoutMs);
    }
    // Waits until no dialog at all is left, not just the one closed. A fatal assertion returns
    // from this helper only, so the helper must stay void and the calling test would go on after a
    // failure.
    void closeDialog() {
        press(QAccessible::Button, "Fermer");
        ASSERT_TRUE(waitUntil([&] { return findAll(QAccessible::Dialog).empty(); }));
    }

    TestUser awa;
    Community zou;
    std::string group;
};

// One dialog is taken through an empty form, a company code that gets refused and a valid group
// code. Each step starts from the state the previous one left, so the order cannot be changed
// freely.
TEST_F(DialogScreenTest, JoinFollowsTheCodeRuleAndShowsTheAnswer) {
    prepareAwa();
    registerUser("bob");
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    openWindow();
    signInThroughTheScreen("bob");

    // Opened from the keyboard: Enter presses a focused button, as Space does.
    auto* joinButton =
        qobject_cast<QQuickItem*>(find(QAccessible::Button, "Rejoindre avec un code")->object());
    // The cast gives null when the object behind the accessible button is not a Quick item; the
    // test stops here rather than dereference it.
    ASSERT_NE(joinButton, nullptr);
    joinButton->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(dialogOpen("Rejoindre avec un code"));
    screenshot("join-form");
    // The field's hint is its description, not the placeholder.
    EXPECT_EQ(find(QAccessible::EditableText, "Code reçu")->text(QAccessible::Description),
              "TWL-… pour un groupe, ENT-… pour faire entrer ton entreprise dans une "
              "communauté");
    // Nothing typed: the field says why, and nothing is sent.
    press(QAccessible::Button, "Envoyer la demande");
    ASSERT_TRUE(exists(QAccessible::AlertMessage, "Indique le code reçu.", 2000));

    // A company code, whatever its case and spaces, asks for the company's name.
    type("Code reçu", "  ent-abcd-efgh ");
    // The second field appears from the typed text alone, before anything is submitted.
    ASSERT_TRUE(exists(QAccessible::EditableText, "Nom de ton entreprise", 2000));
    screenshot("join-company");
    press(QAccessible::Button, "Envoyer la demande");
    ASSERT_TRUE(exists(QAccessible::AlertMessage, "Indique le nom de ton entreprise.", 2000));
    type("Nom de ton entreprise", "Transports Bob");
    press(QAccessible::Button, "Envoyer la demande");
    // The wording of the refusal is left free: any alert with a text will do. The missing-name
    // hint is excluded because it may still be on screen, and would end the wait before the answer
    // arrives.
    ASSERT_TRUE(waitUntil([&] {
        for (QAccessibleInterface* alert : findAll(QAccessible::AlertMessage)) {
            if (!alert->text(QAccessible::Name).isEmpty() &&
                alert->text(QAccessible::Name) != "Indique le nom de ton entreprise.") {
                return true;
            }
        }
        return false;
    }));
    screenshot("join-error");

    // A group code: the field goes, and the answer replaces the form.
    type("Code reçu", "");
    // Everything is selected and deleted first, so that the group code does not end up joined to
    // the company code already in the field.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    type("Code reçu", QString::fromStdString(code.body["code"].get<std::string>()));
    // Here exists() is polled because the wait is for a disappearance; its own timeout waits for a
    // control to appear.
    ASSERT_TRUE(
        waitUntil([&] { return !exists(QAccessible::EditableText, "Nom de ton entreprise"); }));
    // Return sends the form from the field, without the button.
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::StatusBar,
                       "Demande envoyée au groupe « Achats groupés » : un admin doit la valider.",
                       5000));
    // One immediate look is enough, since the answer that replaces the form is already on screen.
    EXPECT_FALSE(exists(QAccessible::Button, "Envoyer la demande"));
    screenshotsAtBothWidths("join-result");
    // The request shows in the sidebar once the home is reloaded.
    ASSERT_TRUE(exists(QAccessible::StaticText, "Achats groupés : en attente", 5000));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return findAll(QAccessible::Dialog).empty(); }));
}

TEST_F(DialogScreenTest, ACommunityIsBoughtAndItsPaymentFollowedToTheEnd) {
    // Half a second is well under the four seconds before the dialog's first question. The pending
    // text therefore stays long enough for its screenshot, and a single question then finds the
    // payment settled.
    restartWith([](auto& c) { c.paymentDelayMs = 500; });
    registerUser("awa");
    openWindow();
    signInThroughTheScreen("awa");

    press(QAccessible::Button, "Créer");
    ASSERT_TRUE(dialogOpen("Créer ma communauté"));
    // U+202F is the narrow no-break space that groups thousands. It is written as an escape
    // because it looks like an ordinary space, which would not match the text. The pending line
    // further down shows the same amount ungrouped, as 5000.
    const QString price = QString::fromUtf8("5\u202F000");
    ASSERT_TRUE(exists(QAccessible::StaticText,
                       "Sans invitation, la création d'une communauté coûte " + price +
                           " FCFA, une seule fois. Elle comprend un groupe Annonces et le groupe "
                           "de ton entreprise ; tu pourras ensuite inviter d'autres entreprises "
                           "gratuitement."));
    ASSERT_TRUE(exists(QAccessible::Button, "Payer " + price + " FCFA"));
    type("Nom de la communauté", "Réseau du Zou");
    type("Ton entreprise", "Transports Awa");
    // Both names are filled in, so the phone number is the one thing left to complain about.
    press(QAccessible::Button, "Payer " + price + " FCFA");
    ASSERT_TRUE(exists(QAccessible::AlertMessage, "Indique ton numéro Mobile Money.", 2000));
    type("Numéro Mobile Money", "01 97 00 00 00");
    screenshot("create-form");
    press(QAccessible::Button, "Payer " + price + " FCFA");
    ASSERT_TRUE(exists(QAccessible::StatusBar,
                       "Valide le paiement de 5000 FCFA sur ton téléphone (01 97 00 00 00)…",
                       5000));
    // Once a payment exists its status replaces the form, so the fields can no longer be edited.
    EXPECT_FALSE(exists(QAccessible::EditableText, "Nom de la communauté"));
    screenshot("create-pending");
    // The first question, four seconds later, finds it paid; the sidebar shows it.
    ASSERT_TRUE(exists(QAccessible::StatusBar,
                       "Paiement confirmé : la communauté « Réseau du Zou » est créée.", 10000));
    ASSERT_TRUE(exists(QAccessible::Button, "Gérer Réseau du Zou", 5000));
    screenshotsAtBothWidths("create-success");
    closeDialog();
}

// The form is filled as in the successful purchase except for the end of the number, 99 instead of
// 00, and here the payment fails.
TEST_F(DialogScreenTest, AFailedPaymentSaysWhy) {
    registerUser("awa");
    openWindow();
    signInThroughTheScreen("awa");
    press(QAccessible::Button, "Créer");
    ASSERT_TRUE(dialogOpen("Créer ma communauté"));
    type("Nom de la communauté", "Réseau du Zou");
    type("Ton entreprise", "Transports Awa");
    type("Numéro Mobile Money", "01 97 00 00 99");
    key(Qt::Key_Return);
    // Only the start of the line is compared, because a reason may follow in brackets. The wait is
    // ten seconds, since the failure is learned from a later question and not from the submission.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QAccessibleInterface* status : findAll(QAccessible::StatusBar)) {
                if (status->text(QAccessible::Name).startsWith("Paiement non abouti")) {
                    return true;
                }
            }
            return false;
        },
        10000));
    screenshotsAtBothWidths("create-failed");
}

TEST_F(DialogScreenTest, ACommunityIsManagedFromItsDialog) {
    openAsAwa();
    // Bob never uses the window: his token serves only to redeem the code below.
    const TestUser bob = registerUser("bob");
    press(QAccessible::Button, "Gérer Réseau du Zou");
    ASSERT_TRUE(dialogOpen("Réseau du Zou"));
    ASSERT_TRUE(exists(QAccessible::Heading, "Entreprises en attente (0)", 5000));
    ASSERT_TRUE(exists(QAccessible::StaticText, "Aucune."));
    screenshot("community-empty");

    type("Nom du groupe", "Projet commun");
    // The main window has a button of the same name, which opens the purchase dialog in other
    // tests. The success line below proves that the dialog's own button was pressed.
    press(QAccessible::Button, "Créer");
    ASSERT_TRUE(
        exists(QAccessible::StatusBar, "Groupe « Projet commun » créé : tu en es l'admin.", 5000));
    // The field is emptied after a success, ready for another name.
    EXPECT_TRUE(
        find(QAccessible::EditableText, "Nom du groupe")->text(QAccessible::Value).isEmpty());

    press(QAccessible::Button, "Générer un code entreprise");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Code créé (valable 7 jours, usage unique).", 5000));
    QAccessibleInterface* codeBox = find(QAccessible::EditableText, "Code", 5000);
    ASSERT_NE(codeBox, nullptr);
    // The code is read back from the screen, so this also proves that the displayed code is the
    // one the server accepts. The response is not checked here; a refusal would show as a timeout
    // on the heading below.
    call("POST", "/v1/org-invites/redeem",
         tw::Json{{"code", codeBox->text(QAccessible::Value).toStdString()},
                  {"orgName", "Transports Bob"}},
         bob.token);
    // Bob's request reaches Awa's window as a change; the list follows the new overview.
    ASSERT_TRUE(exists(QAccessible::Heading, "Entreprises en attente (1)", 10000));
    // Only the beginning of the line is fixed: company, then the name and handle of the person
    // asking. What follows is left free.
    ASSERT_TRUE(waitUntil([&] {
        for (QAccessibleInterface* line : findAll(QAccessible::StaticText)) {
            if (line->text(QAccessible::Name).startsWith("Transports Bob, par Nom de bob (@bob)")) {
                return true;
            }
        }
        return false;
    }));
    screenshotsAtBothWidths("community-pending");
    // The button's name carries the company's name, which tells it apart when several companies
    // wait.
    press(QAccessible::Button, "Valider Transports Bob");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Transports Bob validée.", 5000));
    ASSERT_TRUE(exists(QAccessible::Heading, "Entreprises en attente (0)", 5000));
}

TEST_F(DialogScreenTest, SettingsAskBeforeRevokingOrWipingAndSignOut) {
    // The name must match the account registered next; it is what brings the super-admin section
    // and its buttons into Awa's settings.
    restartWith([](auto& c) { c.superAdmin = "awa"; });
    openAsAwa();
    // A second device is needed so that there is something to revoke besides the one in use.
    secondDevice(awa);
    registerUser("bob");
    press(QAccessible::Button, "Paramètres");
    ASSERT_TRUE(dialogOpen("Paramètres"));
    ASSERT_TRUE(exists(QAccessible::Button, "Révoquer Portable", 5000));
    ASSERT_TRUE(exists(QAccessible::Heading, "Super admin", 5000));
    ASSERT_TRUE(exists(QAccessible::Button, "Suspendre Nom de bob", 5000));
    // Awa is the super admin and gets no button to suspend herself. Bob's button has to be seen
    // first: before the list is loaded, the absence would prove nothing.
    EXPECT_FALSE(exists(QAccessible::Button, "Suspendre Nom de awa"));
    screenshotsAtBothWidths("settings");

    // Cancel keeps the device; OK revokes it.
    press(QAccessible::Button, "Révoquer Portable");
    ASSERT_TRUE(exists(QAccessible::Dialog,
                       "Révoquer « Portable » ? Il ne recevra plus aucun message.", 5000));
    screenshot("settings-confirm-revoke");
    // The question holds the keyboard over the dialog that asked; Escape is Annuler.
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return openQuestion() == nullptr; }));
    // Without any wait: Escape must have closed the question alone and left the settings open
    // beneath it.
    EXPECT_TRUE(dialogOpen("Paramètres", 0));
    press(QAccessible::Button, "Révoquer Portable");
    answerQuestion("Annuler");
    ASSERT_TRUE(waitUntil([&] { return openQuestion() == nullptr; }));
    EXPECT_TRUE(exists(QAccessible::Button, "Révoquer Portable"));
    press(QAccessible::Button, "Révoquer Portable");
    answerQuestion("OK");
    // The button goes only after the revocation has been carried out, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !exists(QAccessible::Button, "Révoquer Portable"); }));

    // Suspending asks no question, unlike revoking and wiping; the button simply changes to its
    // opposite.
    press(QAccessible::Button, "Suspendre Nom de bob");
    ASSERT_TRUE(exists(QAccessible::Button, "Réactiver Nom de bob", 5000));

    press(QAccessible::Button, "Vider tout l'historique");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Vider TOUT l'historique de cet ordinateur ?", 5000));
    answerQuestion("OK");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Historique vidé sur cet ordinateur.", 5000));
    screenshot("settings-wiped");

    // Signing out comes last because it leaves the settings for the sign-in page.
    press(QAccessible::Button, "Se déconnecter");
    ASSERT_TRUE(exists(QAccessible::Button, "Me connecter", 5000));
}

TEST_F(DialogScreenTest, WithoutAPackageThePhoneDialogSaysSo) {
    openAsAwa();
    press(QAccessible::Button, "Installer sur mon téléphone");
    ASSERT_TRUE(dialogOpen("Installer Tarnwell sur mon téléphone"));
    ASSERT_TRUE(exists(QAccessible::AlertMessage,
                       "L'application Android n'est pas encore publiée sur le serveur.", 5000));
    // With no package there is no link, and so nothing to renew.
    EXPECT_FALSE(exists(QAccessible::Button, "Nouveau lien"));
    screenshot("phone-no-package");
}

TEST_F(DialogScreenTest, ThePhoneDialogShowsAFreshLinkAsAQrCode) {
    // The folder deletes its content when it is destroyed, so it is declared at the top to keep
    // the package in place for the whole test.
    QTemporaryDir folder;
    const QString apk = folder.filePath("tarnwell.apk");
    QFile file(apk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'k'));
    // Closing writes the bytes to disk before the server starts with this path. The content need
    // not be a real package here.
    file.close();
    restartWith([&](auto& c) { c.apkFile = apk; });
    openAsAwa();
    press(QAccessible::Button, "Installer sur mon téléphone");
    ASSERT_TRUE(exists(QAccessible::Graphic, "QR code du lien de téléchargement", 5000));
    ASSERT_TRUE(exists(QAccessible::Button, "Nouveau lien", 5000));
    screenshotsAtBothWidths("phone-link");
    press(QAccessible::Button, "Nouveau lien");
    // This shows only that a code is still displayed; that the link really changes is checked on
    // the view-model.
    EXPECT_TRUE(exists(QAccessible::Graphic, "QR code du lien de téléchargement", 5000));
}

} // namespace
