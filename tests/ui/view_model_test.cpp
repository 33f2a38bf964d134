// The screens' view-models without QML: the start-up flow, the sign-in form and
// the main window's reactions, against the reference server.

#include "crypto/message_acts.h"
#include "ui/format.h"
#include "ui/models/sign_in_model.h"
#include "view_model_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tw::test;
using tw::ui::MainModel;
using tw::ui::SignInModel;

// Pure function checks: no fixture, server or event loop is needed.
TEST(Format, FrenchGroupingKindsAndStates) {
    // The values sit around the grouping boundary: 500 takes no separator, 5000 takes one and
    // 1250000 takes two. The separator is U+202F, not an ordinary space, so a text typed with a
    // plain space would not compare equal.
    const std::pair<std::int64_t, const char*> numbers[] = {
        {0, "0"}, {500, "500"}, {5000, "5\u202F000"}, {1250000, "1\u202F250\u202F000"}};
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(tw::ui::frenchGrouping(value).toStdString(), text);
    }
    EXPECT_EQ(tw::ui::kindLabel("annonces"), "Annonces");
    EXPECT_EQ(tw::ui::kindLabel("maison"), "Entreprise");
    EXPECT_EQ(tw::ui::kindLabel("groupe"), "Inter-entreprises");
    EXPECT_EQ(tw::ui::requestState("pending"), "en attente");
    EXPECT_EQ(tw::ui::requestState("approved"), "acceptée");
    EXPECT_EQ(tw::ui::requestState("refused"), "refusée");
    // Company requests have no accepted text: "approved" reads "refusée" here, while requestState
    // gives "acceptée" for the same status.
    EXPECT_EQ(tw::ui::orgRequestState("approved"), "refusée");
}

TEST_F(ViewModelTest, TheFormIsCheckedBeforeAnythingIsSent) {
    SignInModel form;
    form.setApp(app.get());
    struct Case {
        const char* mode;
        const char* username;
        const char* displayName;
        const char* password;
        bool cgu;
        const char* invalid;
    };
    // Each row fails at one field, the one named last. The sign-in rows leave the display name
    // empty and `cgu` false without being stopped for it, so those two count only when
    // registering. Two blanks are an empty username once trimmed. The registration passwords
    // straddle the limit: nine characters are refused, while ten pass and let the check reach
    // `cgu`.
    const Case cases[] = {
        {"login", "  ", "", "x", false, "username"},
        {"login", "awa", "", "", false, "password"},
        {"register", "awa", "A", "motdepasse-solide", true, "displayName"},
        {"register", "awa", "Awa", "123456789", true, "password"},
        {"register", "awa", "Awa", "1234567890", false, "cgu"},
    };
    // One form serves all the cases, so every field is written again each time and no value is
    // left over from the case before.
    for (const Case& c : cases) {
        form.setMode(c.mode);
        form.setProperty("username", c.username);
        form.setProperty("displayName", c.displayName);
        form.setProperty("password", c.password);
        form.setProperty("cgu", c.cgu);
        EXPECT_FALSE(form.submit()) << c.invalid;
        EXPECT_EQ(form.invalidField().toStdString(), c.invalid);
        EXPECT_FALSE(form.invalidHint().isEmpty());
        // A refused submission must not leave the form busy, or the next case's submit would be
        // turned away for that reason instead.
        EXPECT_FALSE(form.busy());
    }
    // In the sign-in mode any non-empty password goes out.
    form.setMode("login");
    // The username is still "awa" from the last case, and no such account was registered in this
    // test. The one-character password would be too short for registering, yet here it goes out
    // and it is the server that refuses it.
    form.setProperty("password", "1");
    EXPECT_TRUE(form.submit());
    EXPECT_TRUE(form.busy());
    EXPECT_FALSE(form.submit()); // a second press while busy sends nothing
    // The answer comes back through the event loop; the error text is read only once the form is
    // no longer busy.
    ASSERT_TRUE(waitUntil([&] { return !form.busy(); }));
    EXPECT_EQ(form.error(), "Identifiant ou mot de passe incorrect.");
    EXPECT_EQ(app->view(), "auth");
}

TEST_F(ViewModelTest, TheIdentifierIsTrimmedAndLowerCasedAndTheFormKeepsWhatWasTyped) {
    SignInModel form;
    form.setApp(app.get());
    form.setMode("register");
    form.setProperty("username", "  Awa.KOFFI ");
    form.setProperty("displayName", "Élodie Koffi (Zou)");
    form.setProperty("password", "motdepasse-solide");
    form.setProperty("cgu", true);
    // Going to the sign-in mode and back must not wipe the display name, a field that only
    // registration checks.
    form.setMode("login");
    EXPECT_EQ(form.property("displayName").toString(), "Élodie Koffi (Zou)");
    form.setMode("register");
    ASSERT_TRUE(form.submit());
    ASSERT_TRUE(waitUntil([&] { return app->view() == "app"; }, 10000));
    // "  Awa.KOFFI " was typed and the session holds "awa.koffi": outer blanks are dropped and
    // capitals lowered, while the dot stays.
    EXPECT_EQ(app->client()->session()->username, "awa.koffi");
    // AppRoot creates the transfer before it switches the view to "app", so it must exist as soon
    // as the wait above ends.
    ASSERT_NE(app->transfer(), nullptr);
}

TEST_F(ViewModelTest, SignOutAndInAsAnotherUserShowsOnlyTheirHistory) {
    registerUser("awa");
    registerUser("bob");
    signInAs("awa");
    const std::string awaId = app->client()->session()->userId;
    // The message is written straight into awa's local store, without passing through the server.
    // Bob later asks for the same group id, "grp", so only the change of user can make the result
    // empty.
    run(app->client()->importHistory(
        "grp", {tw::storage::LocalMessage{"m1", "grp", awaId, "Awa", "d", true,
                                          tw::crypto::TextPayload{"à Awa", "s"},
                                          "2026-01-01T00:00:00.000Z"}}));
    // logout() returns before the sign-out is finished. The view turns to "auth" as its last step,
    // after the transfer is destroyed and the store taken away, which is why the checks wait for
    // it.
    app->logout();
    ASSERT_TRUE(waitUntil([&] { return app->view() == "auth"; }));
    EXPECT_EQ(app->transfer(), nullptr);
    signInAs("bob");
    EXPECT_TRUE(run(app->client()->messages("grp")).empty());
}

// Events are handed directly to handle(), so the counts depend on these calls and not on messages
// travelling through the server.
TEST_F(ViewModelTest, TheMainWindowFollowsHomeEventsAndUnreadCounts) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    const std::string other = createGroup(awa, zou.id, "Achats");
    signInAs("awa");

    MainModel window;
    // Attached before the window gets its app, so that the model's changes are checked from the
    // empty list through the loading of home. An inconsistent change signal aborts the test.
    QAbstractItemModelTester tester(window.sidebar(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy notified(&window, &MainModel::notificationRequested);
    window.setApp(app.get());
    window.componentComplete();
    ASSERT_TRUE(waitUntil([&] { return window.hasHome() && window.online(); }, 10000));
    // The first group of the first community opened by itself.
    const QModelIndex firstGroup = window.sidebar()->index(1);
    EXPECT_EQ(window.openGroupId(), firstGroup.data(tw::ui::SidebarModel::GroupIdRole).toString());
    EXPECT_TRUE(firstGroup.data(tw::ui::SidebarModel::CurrentRole).toBool());
    EXPECT_TRUE(window.hasOpenGroup());
    const std::string open = window.openGroupId().toStdString();
    EXPECT_EQ(window.sidebar()->rowCount(), 1 + 3); // the community, its two groups and "Achats"
    EXPECT_EQ(window.priceText(), QString("5\u202F000"));

    // Only `mine` is set on each message; the other fields keep their defaults.
    const auto messages = [](const std::string& group, const std::vector<bool>& mine) {
        tw::net::MessagesEvent event{group, {}};
        for (const bool m : mine) {
            tw::storage::LocalMessage message;
            message.mine = m;
            event.messages.push_back(message);
        }
        return event;
    };
    window.handle(messages(open, {false}));
    EXPECT_EQ(window.unreadOf(open), 0);
    EXPECT_EQ(notified.count(), 1); // the open group still asks for a notification
    // A batch made only of the user's own messages neither counts as unread nor notifies.
    window.handle(messages(other, {true, true}));
    EXPECT_EQ(window.unreadOf(other), 0);
    EXPECT_EQ(notified.count(), 1);
    // One message from someone else makes the whole batch count: unread goes from 0 to 2, although
    // one of the two is the user's own.
    window.handle(messages(other, {false, true}));
    EXPECT_EQ(window.unreadOf(other), 2);
    window.openGroupById(QString::fromStdString(other));
    EXPECT_EQ(window.unreadOf(other), 0);

    window.handle(tw::net::WarningEvent{"Attention"});
    EXPECT_EQ(window.warning(), "Attention");
    window.dismissWarning();
    EXPECT_TRUE(window.warning().isEmpty());

    window.showDialog("settings");
    EXPECT_EQ(window.openDialog(), "settings");
    // An unknown dialog name is ignored and the open dialog stays.
    window.showDialog("inconnu");
    EXPECT_EQ(window.openDialog(), "settings");
    window.manageCommunity(QString::fromStdString(zou.id));
    EXPECT_EQ(window.openDialog(), "community");
    EXPECT_EQ(window.managedCommunityName(), "Réseau du Zou");
    EXPECT_TRUE(window.mayInvite());

    // A logout event brings the sign-in screen back.
    window.handle(tw::net::LogoutEvent{});
    ASSERT_TRUE(waitUntil([&] { return app->view() == "auth"; }));
}

TEST_F(ViewModelTest, NoGroupOpensWhenTheFirstCommunityHasNone) {
    registerUser("carol");
    signInAs("carol");
    MainModel window;
    window.setApp(app.get());
    window.componentComplete();
    ASSERT_TRUE(waitUntil([&] { return window.hasHome(); }));
    // Checked only after home has arrived: before that, having no open group would prove nothing.
    EXPECT_FALSE(window.hasOpenGroup());
    EXPECT_TRUE(window.requestLines().isEmpty());
}

// Per group and per device: every message notifies, only those that mention the
// user, or none; an unread mention puts "@" beside the group's badge until it opens.
TEST_F(ViewModelTest, EachGroupNotifiesAsChosenAndMarksItsMentions) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    const std::string other = createGroup(awa, zou.id, "Achats");
    signInAs("awa");
    auto window = mainWindow();
    ASSERT_TRUE(waitUntil([&] { return window->hasHome(); }, 10000));
    QSignalSpy notified(window.get(), &MainModel::notificationRequested);
    const std::string me = app->client()->session()->userId;
    // The mention list carries the session's user id, not the username, so `me` has to be read
    // after signing in.
    const auto fromBob = [&](bool mentionsMe) {
        tw::storage::LocalMessage message;
        message.senderUserId = "usr-bob";
        message.plain = tw::crypto::textWithExtras("bonjour", "s", std::nullopt,
                                                   mentionsMe ? std::vector<std::string>{me}
                                                              : std::vector<std::string>{});
        return tw::net::MessagesEvent{other, {message}};
    };
    // The row is found by group id, so its position does not matter. False also stands for "no
    // such row"; the expectation of true further down shows that the row is found.
    const auto mentionedRow = [&] {
        for (int row = 0; row < window->sidebar()->rowCount(); ++row) {
            const QModelIndex at = window->sidebar()->index(row);
            if (at.data(tw::ui::SidebarModel::GroupIdRole).toString().toStdString() == other) {
                return at.data(tw::ui::SidebarModel::MentionedRole).toBool();
            }
        }
        return false;
    };

    window->openGroupById(QString::fromStdString(other));
    EXPECT_EQ(window->openGroupNotifications(), "all");
    window->setOpenGroupNotifications("mentions");
    // An unknown mode is dropped and "mentions" stays.
    window->setOpenGroupNotifications("n'importe");
    EXPECT_EQ(window->openGroupNotifications(), "mentions");
    // Leaves `other` for the group in row 1 (row 0 is the community), because an open group would
    // not keep a mention mark.
    window->openGroupById(
        window->sidebar()->index(1).data(tw::ui::SidebarModel::GroupIdRole).toString());

    struct Case {
        std::string mode;
        bool mentionsMe;
        bool notifies;
    };
    for (const Case& c : std::vector<Case>{{"mentions", false, false},
                                           {"mentions", true, true},
                                           {"none", true, false},
                                           {"all", false, true}}) {
        // The mode can be set only on the open group, so each case opens `other`, chooses, then
        // returns to the group that was open before the event arrives.
        const QString open = window->openGroupId();
        window->openGroupById(QString::fromStdString(other));
        window->setOpenGroupNotifications(QString::fromStdString(c.mode));
        window->openGroupById(open);
        // The spy adds up over all the cases, so each one compares with the count just before its
        // own event.
        const int before = static_cast<int>(notified.count());
        window->handle(fromBob(c.mentionsMe));
        EXPECT_EQ(notified.count() - before, c.notifies ? 1 : 0) << c.mode << c.mentionsMe;
    }
    EXPECT_FALSE(mentionedRow()); // opening the group took the last mark away
    // The mode is "all" since the last case, so this message notifies, but without a mention it
    // leaves no mark.
    window->handle(fromBob(false));
    EXPECT_FALSE(mentionedRow());
    window->handle(fromBob(true));
    EXPECT_TRUE(mentionedRow());
    window->openGroupById(QString::fromStdString(other));
    EXPECT_FALSE(mentionedRow());

    // Kept on this device: a new window of the same session reads the choice back.
    window->setOpenGroupNotifications("none");
    ASSERT_TRUE(
        waitUntil([&] { return run(app->client()->notificationModes()).count(other) == 1; }));
    // The first window is still alive; the second shares only the app and its client, so the
    // choice must come from there.
    auto again = mainWindow();
    again->openGroupById(QString::fromStdString(other));
    EXPECT_TRUE(waitUntil([&] { return again->openGroupNotifications() == "none"; }));
}
