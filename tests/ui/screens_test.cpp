// The screens in the real window, offscreen, against a reference server.

#include "screen_fixture.h"

#include <QQuickItem>
#include <QSet>

#include <algorithm>
#include <functional>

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

    // Read by a screen reader: the password field by its label (Qt 6.4 gives a
    // password edit no name, so the label leads its description), in the field's
    // place and never its letters; the terms line to its end.
    QAccessibleInterface* secret = nullptr;
    for (QAccessibleInterface* node : findAll(QAccessible::EditableText)) {
        secret = node->state().passwordEdit ? node : secret;
    }
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->text(QAccessible::Description).toStdString(),
              "Mot de passe. Le mot de passe compte au moins 10 caractères.");
    EXPECT_GT(secret->rect().height(), 20);
    EXPECT_TRUE(exists(QAccessible::StaticText, "de Tarnwell."));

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
    // A screen reader reads them as they are drawn: the communities, then the requests.
    const QStringList order = readingOrder();
    EXPECT_LT(order.indexOf("Achats groupés, Inter-entreprises, 1 nouveau(x)"),
              order.indexOf("Mes demandes"))
        << order.join(" | ").toStdString();
    EXPECT_TRUE(unnamedControls().isEmpty()) << unnamedControls().join(", ").toStdString();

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

namespace {

// The accessible name of what holds the keyboard, and whether it sits in a dialog.
struct Focus {
    QString name;
    bool inDialog = false;
};

Focus focusOf(QQuickView& view) {
    Focus focus;
    for (QQuickItem* item = view.activeFocusItem(); item; item = item->parentItem()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        if (!accessible) {
            continue;
        }
        if (focus.name.isEmpty() && item == view.activeFocusItem()) {
            focus.name = accessible->text(QAccessible::Name);
        }
        focus.inDialog = focus.inDialog || accessible->role() == QAccessible::Dialog;
    }
    return focus;
}

// Whether a focus ring is drawn around what holds the keyboard.
bool ringShown(QQuickView& view) {
    QQuickItem* focused = view.activeFocusItem();
    if (!focused) {
        return false;
    }
    std::function<bool(QQuickItem*)> search = [&](QQuickItem* item) {
        if (item->property("target").value<QQuickItem*>() == focused &&
            item->property("border").isValid()) {
            return item->isVisible();
        }
        const auto children = item->childItems();
        return std::any_of(children.begin(), children.end(), search);
    };
    return search(view.contentItem());
}

} // namespace

// Just registered, by keyboard: the welcome area's first action holds the
// keyboard, with its ring, so that Enter and Tab work at once.
TEST_F(ScreenTest, AfterRegisteringTheKeyboardIsOnTheWelcomeArea) {
    openWindow();
    registerThroughTheScreen("carol", "Carol Diop");
    ASSERT_TRUE(waitUntil([&] { return focusOf(window->view()).name == "Rejoindre"; }))
        << focusOf(window->view()).name.toStdString();
    EXPECT_TRUE(ringShown(window->view()));
}

TEST_F(ScreenTest, TheMainWindowByKeyboardAlone) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    (void)createGroup(awa, zou.id, "Achats groupés");

    openWindow();
    type("Identifiant", "awa");
    type("Mot de passe", "motdepasse-solide", true);
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::StatusBar, "Connecté", 10000));
    // The first group opens by itself, and the keyboard is in its message box.
    ASSERT_TRUE(waitUntil([&] { return focusOf(window->view()).name == "Message"; }))
        << focusOf(window->view()).name.toStdString();
    // Given by the program, not by Tab: the ring shows all the same.
    EXPECT_TRUE(ringShown(window->view()));

    // Tab reaches the open group's row, one stop for the whole list.
    QStringList trail;
    const auto tabUntil = [&](const std::function<bool(const QString&)>& found,
                              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab, modifiers);
            trail << focusOf(window->view()).name;
            if (found(trail.back())) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(tabUntil([](const QString& name) { return name.startsWith("Annonces, "); }))
        << trail.join(" → ").toStdString();
    // The arrow keys move between the rows, the community's header included, the
    // ring following.
    key(Qt::Key_Up);
    EXPECT_EQ(focusOf(window->view()).name.toStdString(), "Gérer Réseau du Zou");
    EXPECT_TRUE(ringShown(window->view()));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    const QString row = focusOf(window->view()).name;
    ASSERT_TRUE(row.startsWith("Achats groupés, ")) << row.toStdString();
    // Enter opens it; the list keeps one stop: Tab leaves it.
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::Heading, "Achats groupés", 2000));
    trail.clear();
    ASSERT_TRUE(tabUntil([](const QString& name) { return name == "Rejoindre avec un code"; }))
        << trail.join(" → ").toStdString();
    EXPECT_EQ(trail.size(), 1) << trail.join(" → ").toStdString();

    // A dialog takes the keyboard on its first field, keeps it while Tab goes
    // round, closes on Escape and gives it back to the button that opened it.
    key(Qt::Key_Return);
    ASSERT_TRUE(exists(QAccessible::Dialog, "Rejoindre avec un code", 2000));
    ASSERT_TRUE(waitUntil([&] { return focusOf(window->view()).name == "Code reçu"; }))
        << focusOf(window->view()).name.toStdString();
    trail.clear();
    for (int i = 0; i < 12; ++i) {
        key(i < 6 ? Qt::Key_Tab : Qt::Key_Backtab);
        EXPECT_TRUE(waitUntil([&] { return focusOf(window->view()).inDialog; }, 2000))
            << trail.join(" → ").toStdString();
        trail << focusOf(window->view()).name;
    }
    key(Qt::Key_Escape);
    ASSERT_FALSE(exists(QAccessible::Dialog, "Rejoindre avec un code", 300));
    EXPECT_EQ(focusOf(window->view()).name.toStdString(), "Rejoindre avec un code");

    // A dialog with no field starts on its first control; Space opens it too.
    ASSERT_TRUE(tabUntil([](const QString& name) { return name == "Paramètres"; }));
    key(Qt::Key_Space);
    ASSERT_TRUE(exists(QAccessible::Dialog, "Paramètres", 2000));
    ASSERT_TRUE(waitUntil([&] {
        const Focus focus = focusOf(window->view());
        return focus.inDialog && focus.name != "Fermer" && !focus.name.isEmpty();
    })) << focusOf(window->view()).name.toStdString();
    // Tab goes round every control of the dialog, from the last back to the first;
    // Shift+Tab from the first goes to the last.
    QStringList round;
    for (int i = 0; i < 30; ++i) {
        key(Qt::Key_Tab);
        // A move out of the dialog is brought back on the next turn of the event loop.
        ASSERT_TRUE(waitUntil([&] { return focusOf(window->view()).inDialog; }, 2000))
            << round.join(" → ").toStdString();
        round << focusOf(window->view()).name;
    }
    const auto signOut = round.indexOf("Se déconnecter");
    ASSERT_GE(signOut, 0) << round.join(" → ").toStdString();
    EXPECT_EQ(round.value(signOut + 1), "Fermer") << round.join(" → ").toStdString();
    EXPECT_GE(QSet<QString>(round.begin(), round.end()).size(), 4)
        << round.join(" → ").toStdString();
    for (int i = 0; i < 30 && focusOf(window->view()).name != "Fermer"; ++i) {
        key(Qt::Key_Tab);
        waitUntil([&] { return focusOf(window->view()).inDialog; }, 2000);
    }
    ASSERT_EQ(focusOf(window->view()).name.toStdString(), "Fermer");
    key(Qt::Key_Backtab);
    EXPECT_TRUE(waitUntil([&] { return focusOf(window->view()).name == "Se déconnecter"; }, 2000))
        << focusOf(window->view()).name.toStdString();
    key(Qt::Key_Escape);
    ASSERT_FALSE(exists(QAccessible::Dialog, "Paramètres", 300));
    EXPECT_EQ(focusOf(window->view()).name.toStdString(), "Paramètres");
    EXPECT_TRUE(ringShown(window->view())); // given back by the program
}

// A community's name in capitals in a narrow sidebar breaks between words only; a
// word wider than the column is cut with "…", and a screen reader hears it whole.
TEST_F(ScreenTest, ACommunitysLongNameBreaksBetweenWordsOnly) {
    const std::string name = "Communauté de démonstration interprofessionnelle";
    const TestUser awa = registerUser("awa");
    (void)buyCommunity(awa, name);
    openWindow({900, 780});
    signInThroughTheScreen("awa");
    // The first group opens by itself: its documents are all loaded before the end.
    ASSERT_TRUE(exists(QAccessible::EditableText, "Message", 5000));
    QAccessibleInterface* heading = find(QAccessible::Heading, QString::fromStdString(name));
    ASSERT_NE(heading, nullptr);
    const QStringList shown = heading->object()->property("text").toString().split(' ');
    const QStringList words = QString::fromStdString(name).toUpper().split(' ');
    ASSERT_EQ(shown.size(), words.size()) << shown.join(' ').toStdString();
    bool cut = false;
    for (int i = 0; i < words.size(); ++i) {
        const QString& word = shown[i];
        if (word != words[i]) {
            EXPECT_TRUE(word.endsWith(u'…') && words[i].startsWith(word.chopped(1)))
                << word.toStdString();
            cut = true;
        }
    }
    EXPECT_TRUE(cut) << "at 900 pixels the longest word is wider than the column";
    screenshot("community-long-name-900");
}
