// The screens in the real window, offscreen, against a reference server.

#include "screen_fixture.h"

#include <QQuickItem>

using namespace tw::test;

TEST_F(ScreenTest, SignInBothModesThenTheMainWindow) {
    openWindow();
    ASSERT_TRUE(exists(QAccessible::PageTab, "Connexion", 5000));
    screenshot("sign-in-login");

    // Nothing is sent while the form does not hold; the field says why.
    press(QAccessible::Button, "Me connecter");
    ASSERT_TRUE(exists(QAccessible::AlertMessage, "Indique ton identifiant.", 2000));

    press(QAccessible::PageTab, "Créer un compte");
    type("Identifiant", "  Awa.Diallo ");
    type("Nom affiché", "Awa Diallo (Zou)");
    type("Mot de passe", "court", true);
    press(QAccessible::Button, "Créer mon compte");
    ASSERT_TRUE(
        exists(QAccessible::AlertMessage, "Le mot de passe compte au moins 10 caractères.", 2000));
    screenshot("sign-in-register-invalid");

    press(QAccessible::Link, "conditions d'utilisation");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Conditions d'utilisation", 2000));
    screenshot("terms");
    press(QAccessible::Button, "Fermer");
    ASSERT_FALSE(exists(QAccessible::Dialog, "Conditions d'utilisation", 300));
    // Escape closes them too, and the keyboard is back on the link that opened them.
    press(QAccessible::Link, "conditions d'utilisation");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Conditions d'utilisation", 2000));
    key(Qt::Key_Escape);
    ASSERT_FALSE(exists(QAccessible::Dialog, "Conditions d'utilisation", 300));
    QQuickItem* focused = window->view().activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name),
              "conditions d'utilisation");

    type("Mot de passe", "-assez-long", true);
    press(QAccessible::CheckBox, "J'accepte les ");
    press(QAccessible::Button, "Créer mon compte");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Connecté", 10000));
    screenshot("main-empty");
}

TEST_F(ScreenTest, TheMainWindowAtEveryWidthThenSignOut) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Community zou = buyCommunity(awa);
    const std::string group = createGroup(awa, zou.id, "Achats groupés");
    // Bob asks to join: a pending request for Awa's badges, and Bob's own request.
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    call("POST", "/v1/join", tw::Json{{"code", code.body["code"]}}, bob.token);
    // Awa asks to join a group of Bob's community: "Mes demandes".
    const Community bobs = buyCommunity(bob, "Coopérative du Mono");
    const Response bobCode =
        call("POST", "/v1/groups/" + bobs.house + "/code", std::nullopt, bob.token);
    call("POST", "/v1/join", tw::Json{{"code", bobCode.body["code"]}}, awa.token);

    openWindow();
    type("Identifiant", "AWA");
    type("Mot de passe", "motdepasse-solide", true);
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Connecté", 10000));
    ASSERT_TRUE(exists(QAccessible::Button, "Gérer Réseau du Zou", 5000));
    // Achats groupés has one pending request: its badge reads 1.
    ASSERT_TRUE(
        exists(QAccessible::Button, "Achats groupés, Inter-entreprises, 1 nouveau(x)", 5000));
    // Awa's own request, under the name of the group she asked to join.
    ASSERT_TRUE(exists(QAccessible::StaticText, "Entreprise de bob : en attente", 2000));
    screenshot("main-1200");

    press(QAccessible::Button, "Achats groupés, Inter-entreprises, 1 nouveau(x)");
    press(QAccessible::Button, "Membres");
    ASSERT_TRUE(exists(QAccessible::Pane, "Membres", 2000));
    window->view().resize(1000, 780);
    screenshot("main-1000-panel");
    window->view().resize(900, 780);
    screenshot("main-900-panel");
    press(QAccessible::Button, "Membres");
    window->view().resize(600, 780);
    screenshot("main-600");
    press(QAccessible::Button, "Afficher les communautés et groupes");
    ASSERT_TRUE(exists(QAccessible::Button, "Paramètres", 2000));
    screenshot("main-600-sidebar");
    window->view().resize(1200, 780);

    press(QAccessible::Button, "Paramètres");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Paramètres", 2000));
    key(Qt::Key_Escape);
    ASSERT_FALSE(exists(QAccessible::Dialog, "Paramètres", 300));
    press(QAccessible::Button, "Paramètres");
    press(QAccessible::Button, "Se déconnecter");
    ASSERT_TRUE(exists(QAccessible::PageTab, "Connexion", 5000));
}
