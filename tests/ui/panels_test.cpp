// The members and administration panels' view-models against the reference
// server: fingerprints per device, who may do what, the member actions with
// their texts and reloads, join requests, the invitation code and the history
// share setting.

#include "crypto/fingerprint.h"
#include "ui/models/admin_panel_model.h"
#include "ui/models/members_panel_model.h"
#include "view_model_fixture.h"

#include <QSignalSpy>

using namespace tw::test;
using tw::ui::AdminPanelModel;
using tw::ui::MemberListModel;
using tw::ui::MembersPanelModel;

namespace {

// Shared ground for both panels: two users, a community with one group, and a window signed in as
// Awa. Tests act through a panel and compare with the server, or change the server directly and
// wait for the panel to follow.
class PanelsTest : public ViewModelTest {
protected:
    // Awa in the window, admin of "Achats groupés" where Bob is a member.
    void SetUp() override {
        ViewModelTest::SetUp();
        awa = registerUser("awa");
        bob = registerUser("bob");
        const SharedGroup shared = groupWith(awa, {bob});
        zou = shared.community;
        group = shared.id;
        // The sign-in comes before the window is made, so that the window opens as Awa.
        signInAs("awa");
        window = mainWindow();
        window->openGroupById(QString::fromStdString(group));
        // Tests start once both members are loaded; otherwise their first checks could meet an
        // empty group.
        ASSERT_TRUE(waitUntil([&] { return window->memberCount() == 2; }));
    }
    void TearDown() override {
        // The window goes first, while what the base fixture set up still exists. Left to the
        // fixture's destructor, it would outlive the base TearDown.
        window.reset();
        ViewModelTest::TearDown();
    }

    // Makes a panel in the order QML would: properties first, then componentComplete. The panel
    // gets a plain pointer to the window, so it must go before the window does; as a local of the
    // test it is gone before TearDown.
    template <typename Panel>
    std::unique_ptr<Panel> open() {
        auto panel = std::make_unique<Panel>();
        panel->setMain(window.get());
        panel->componentComplete();
        return panel;
    }

    // The row of this user in the members panel.
    static int rowOf(const MemberListModel& list, const std::string& userId) {
        for (int row = 0; row < list.rowCount(); ++row) {
            if (list.data(list.index(row), MemberListModel::UserIdRole).toString().toStdString() ==
                userId) {
                return row;
            }
        }
        return -1;
    }

    // Asks the server itself with Awa's token, past the window and its models, so a check does not
    // rest on what the panel believes. An empty string means the user is not in the group.
    std::string roleOnServer(const std::string& userId) {
        const Response members =
            call("GET", "/v1/groups/" + group + "/members", std::nullopt, awa.token);
        for (const auto& member : members.body) {
            if (member["userId"] == userId) {
                return member["role"];
            }
        }
        return "";
    }

    // The home overview, reloaded, holds this history share setting for the group.
    bool homeSays(const std::string& historyShare) {
        // The reload answers later, hence the wait. The open group is fetched again at each try,
        // since it may be null or replaced meanwhile.
        window->reloadHome();
        return waitUntil([&] {
            const auto* open = window->openGroup();
            return open && open->historyShare == historyShare;
        });
    }

    TestUser awa;
    TestUser bob;
    Community zou;
    std::string group;
    std::unique_ptr<tw::ui::MainModel> window;
};

} // namespace

TEST_F(PanelsTest, EveryDeviceShowsItsFingerprintAndOnlyOthersHaveActions) {
    const TestUser bobPhone = secondDevice(bob);
    const TestUser bobLaptop = secondDevice(bob);
    // Bob's two further devices were added after the window had loaded its members, so they have
    // to be fetched again.
    window->reloadMembers();
    auto panel = open<MembersPanelModel>();
    MemberListModel& list = *panel->members();
    // Looked up at each use, as a reload may move his row.
    const auto bobRow = [&] { return rowOf(list, bob.userId); };
    // Three devices are expected: the one he registered with and the two added here.
    ASSERT_TRUE(waitUntil([&] {
        return bobRow() >= 0 && list.data(list.index(bobRow()), MemberListModel::DevicesRole)
                                        .toStringList()
                                        .size() == 3;
    }));
    const QStringList lines =
        list.data(list.index(bobRow()), MemberListModel::DevicesRole).toStringList();
    const QStringList names =
        list.data(list.index(bobRow()), MemberListModel::DeviceNamesRole).toStringList();
    // In the order the devices were added, which is the order the panel must list them in.
    const std::vector<std::string> keys{bob.keys.signPk, bobPhone.keys.signPk,
                                        bobLaptop.keys.signPk};
    // The expected fingerprint is computed here from each device's signing key, so a line with
    // another device's key would fail.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i],
                  names[i] + " · " + QString::fromStdString(tw::crypto::fingerprint(keys[i])))
            << i;
    }
    EXPECT_EQ(list.data(list.index(bobRow()), MemberListModel::HandleRole).toString(), "@bob");
    EXPECT_FALSE(list.data(list.index(bobRow()), MemberListModel::MeRole).toBool());
    const int me = rowOf(list, awa.userId);
    EXPECT_TRUE(list.data(list.index(me), MemberListModel::MeRole).toBool());
    EXPECT_TRUE(list.data(list.index(me), MemberListModel::AdminRole).toBool());
}

TEST_F(PanelsTest, WhoMayShareHistoryFollowsTheGroupSettingAndTheRole) {
    auto panel = open<MembersPanelModel>();
    struct Case {
        const char* historyShare;
        bool asAdmin;
        bool asMember;
    };
    // The last two columns are the answers for Awa as administrator and, in the second loop, as
    // plain member. They differ for "admins" alone.
    const Case cases[] = {{"off", false, false}, {"admins", true, false}, {"all", true, true}};
    for (const Case& c : cases) {
        call("POST", "/v1/groups/" + group + "/settings",
             tw::Json{{"historyShare", c.historyShare}}, awa.token);
        // The setting was changed on the server directly, so the window must have read it before
        // the panel is asked.
        ASSERT_TRUE(homeSays(c.historyShare));
        EXPECT_TRUE(panel->admin());
        EXPECT_EQ(panel->mayShareHistory(), c.asAdmin) << c.historyShare;
    }
    // Bob takes over and makes Awa a plain member.
    call("POST", "/v1/groups/" + group + "/members/" + bob.userId + "/role",
         tw::Json{{"role", "admin"}}, awa.token);
    // Bob has to be promoted first: this request is made with his token, and Awa could no longer
    // promote him once she is a member.
    call("POST", "/v1/groups/" + group + "/members/" + awa.userId + "/role",
         tw::Json{{"role", "member"}}, bob.token);
    for (const Case& c : cases) {
        call("POST", "/v1/groups/" + group + "/settings",
             tw::Json{{"historyShare", c.historyShare}}, bob.token);
        window->reloadHome();
        // Waits for the role as well as the setting: Awa's demotion also reaches the window
        // through the home reload, and the panel's answer depends on both.
        ASSERT_TRUE(waitUntil([&] {
            const auto* open = window->openGroup();
            return open && open->historyShare == c.historyShare && open->myRole == "member";
        }));
        EXPECT_FALSE(panel->admin());
        EXPECT_EQ(panel->mayShareHistory(), c.asMember) << c.historyShare;
    }
}

TEST_F(PanelsTest, RolesRemovalAndLeavingSendTheirRequestsThenReload) {
    auto panel = open<MembersPanelModel>();
    const QString bobId = QString::fromStdString(bob.userId);
    ASSERT_TRUE(waitUntil([&] { return panel->members()->rowCount() == 2; }));

    panel->toggleRole(bobId);
    // The text tells that the request succeeded; the role is then read from the server and, after
    // the reload, from the list.
    ASSERT_TRUE(waitUntil([&] { return panel->success() == "Rôle modifié."; }));
    EXPECT_EQ(roleOnServer(bob.userId), "admin");
    // The list must show the new role before the next toggle, which is meant to go the other way.
    ASSERT_TRUE(waitUntil([&] {
        return panel->members()
            ->data(panel->members()->index(rowOf(*panel->members(), bob.userId)),
                   MemberListModel::AdminRole)
            .toBool();
    }));
    panel->toggleRole(bobId); // "Retirer admin" sends the role "member"
    // Waits on the server, not on the text: "Rôle modifié." is still there from the first toggle
    // and would end the wait at once.
    ASSERT_TRUE(waitUntil([&] { return roleOnServer(bob.userId) == "member"; }));

    // The last admin may not leave while others stay: the server's words, and the
    // success text stays as it was.
    panel->leave();
    // Bob is a member again, so Awa is the last administrator and the server refuses.
    ASSERT_TRUE(waitUntil([&] { return !panel->error().isEmpty(); }));
    EXPECT_EQ(panel->error(), "Nomme un autre administrateur avant de quitter le groupe.");
    EXPECT_EQ(panel->success(), "Rôle modifié.");

    // The question names him by his display name, not by his id or handle.
    EXPECT_EQ(panel->removeQuestion(bobId), "Retirer Nom de bob du groupe ?");
    panel->remove(bobId);
    ASSERT_TRUE(waitUntil([&] { return panel->success() == "Membre retiré."; }));
    EXPECT_TRUE(panel->error().isEmpty()); // each action clears it first
    // The success text and the window's new member count arrive separately, so each has its own
    // wait.
    ASSERT_TRUE(waitUntil([&] { return window->memberCount() == 1; }));
    EXPECT_EQ(roleOnServer(bob.userId), "");

    // Alone, Awa may leave: the group goes from the window.
    panel->leave();
    ASSERT_TRUE(waitUntil([&] { return panel->success() == "Tu as quitté le groupe."; }));
    ASSERT_TRUE(waitUntil([&] { return !window->hasOpenGroup(); })); // the welcome area
}

TEST_F(PanelsTest, AnnouncementsCannotBeLeftAndHaveNoInvitationCode) {
    window->openGroupById(QString::fromStdString(zou.announcements));
    auto members = open<MembersPanelModel>();
    auto admin = open<AdminPanelModel>();
    // Read without waiting: the open panels follow the window's group as soon as it changes, and
    // back again below.
    EXPECT_FALSE(members->mayLeave());
    EXPECT_FALSE(admin->hasCodeSection());
    window->openGroupById(QString::fromStdString(group));
    EXPECT_TRUE(members->mayLeave());
    EXPECT_TRUE(admin->hasCodeSection());
}

TEST_F(PanelsTest, JoinRequestsTheCodeAndTheHistoryShareSetting) {
    auto panel = open<AdminPanelModel>();
    QSignalSpy loaded(panel.get(), &AdminPanelModel::requestsChanged);
    // The list is empty before it loads too; waiting for the signal makes the zero below a real
    // answer.
    ASSERT_TRUE(waitUntil([&] { return loaded.count() >= 1; }));
    EXPECT_EQ(panel->requestCount(), 0);

    // Carol asks to join: the "changed" event brings her request in.
    const TestUser carol = registerUser("carol");
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    call("POST", "/v1/join", tw::Json{{"code", code.body["code"]}}, carol.token);
    // Nothing here asks for a reload, so the request can only come in by the panel's own doing.
    ASSERT_TRUE(waitUntil([&] { return panel->requestCount() == 1; }));
    const auto* requests = panel->requests();
    EXPECT_EQ(requests->data(requests->index(0), tw::ui::JoinRequestListModel::DisplayNameRole),
              "Nom de carol");
    EXPECT_EQ(requests->data(requests->index(0), tw::ui::JoinRequestListModel::DetailRole),
              "@carol"); // no organisation: the handle alone

    // A request for another group also reloads this one's list.
    const TestUser dan = registerUser("dan");
    const Response houseCode =
        call("POST", "/v1/groups/" + zou.house + "/code", std::nullopt, awa.token);
    // Drops earlier signals, so the wait below ends on a load that follows Dan's request. The
    // count then stays at 1, as his request belongs to the house.
    loaded.clear();
    call("POST", "/v1/join", tw::Json{{"code", houseCode.body["code"]}}, dan.token);
    ASSERT_TRUE(waitUntil([&] { return loaded.count() >= 1; }));
    EXPECT_EQ(panel->requestCount(), 1);

    // A failure stays, also after later actions succeed.
    panel->decide("inconnue", true);
    // No request has this id, so the decision fails. The text is kept to compare with after the
    // successful actions.
    ASSERT_TRUE(waitUntil([&] { return !panel->error().isEmpty(); }));
    const QString failure = panel->error();
    const QString requestId =
        requests->data(requests->index(0), tw::ui::JoinRequestListModel::RequestIdRole).toString();
    panel->decide(requestId, true);
    ASSERT_TRUE(waitUntil([&] { return panel->requestCount() == 0; }));
    // Accepting Carol takes her request off the list and brings the group from two members to
    // three.
    ASSERT_TRUE(waitUntil([&] { return window->memberCount() == 3; }));
    EXPECT_EQ(panel->error(), failure);

    panel->generateCode();
    ASSERT_TRUE(waitUntil([&] { return !panel->code().isEmpty(); }));
    const QString first = panel->code();
    panel->generateCode();
    // Compares with the first code, since a wait for a non-empty one would end at once.
    ASSERT_TRUE(waitUntil([&] { return panel->code() != first; }));

    // The choice shows the stored value until the home reload brings the new one.
    ASSERT_EQ(panel->historyShare(), "admins");
    panel->setHistoryShare("all");
    // Read right after the call: the panel does not show the choice ahead of the server's answer.
    EXPECT_EQ(panel->historyShare(), "admins");
    ASSERT_TRUE(waitUntil([&] { return panel->historyShare() == "all"; }));
    EXPECT_EQ(panel->error(), failure);

    // Another group: no code nor error of this one, not even one answered late.
    panel->generateCode();
    // The group changes while the request for a code is still under way, so its answer arrives
    // when the house is open and must not be shown there.
    window->openGroupById(QString::fromStdString(zou.house));
    ASSERT_EQ(window->openGroupId().toStdString(), zou.house);
    EXPECT_TRUE(panel->code().isEmpty());
    EXPECT_TRUE(panel->error().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return panel->requestCount() == 1; })); // Dan's
    panel->generateCode();
    ASSERT_TRUE(waitUntil([&] { return !panel->code().isEmpty(); }));
    // Eve uses the code the panel shows. Her request then appears beside Dan's, taking the house
    // from 1 to 2, which a code of the former group would not do.
    const Response joined =
        call("POST", "/v1/join", tw::Json{{"code", panel->code().toStdString()}},
             registerUser("eve").token);
    EXPECT_EQ(joined.status, 200);
    EXPECT_TRUE(waitUntil([&] { return panel->requestCount() == 2; })); // the code is the house's
}
