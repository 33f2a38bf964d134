// The screens in the real window, offscreen, against a reference server.

#include "screen_fixture.h"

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
    ASSERT_TRUE(exists(QAccessible::AlertMessage, "Le mot de passe compte au moins 10 caractères.", 2000));
    screenshot("sign-in-register-invalid");

    press(QAccessible::Link, "conditions d'utilisation");
    ASSERT_TRUE(exists(QAccessible::Dialog, "Conditions d'utilisation", 2000));
    screenshot("terms");
    press(QAccessible::Button, "Fermer");
    ASSERT_FALSE(exists(QAccessible::Dialog, "Conditions d'utilisation", 300));

    type("Mot de passe", "-assez-long", true);
    press(QAccessible::CheckBox, "J'accepte les ");
    press(QAccessible::Button, "Créer mon compte");
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Connecté", 10000));
    screenshot("main-empty");
}
