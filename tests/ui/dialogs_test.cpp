// The dialogs' view-models against the reference server: joining with either
// kind of code, buying a community and following its payment, managing a
// community, the settings (devices, wiping, the super-admin overview) and the
// phone link with its QR code read back.

#include "build_config.h"
#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "crypto/fingerprint.h"
#include "qr_reader.h"
#include "ui/models/community_dialog_model.h"
#include "ui/models/create_community_model.h"
#include "ui/models/join_dialog_model.h"
#include "ui/models/phone_dialog_model.h"
#include "ui/models/settings_dialog_model.h"
#include "view_model_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tw::test;
using namespace tw::ui;

namespace {

// Base for the dialog tests: a signed-in main window over the test server, plus a way to open
// dialogs on it. Dialogs hold a plain pointer to the window, so they must be gone before it; as
// locals of each test they are destroyed before TearDown runs.
class DialogsTest : public ViewModelTest {
protected:
    void TearDown() override {
        // The window goes before the base fixture takes down what it was built on; left to the
        // member's own destructor, it would outlive that teardown.
        window.reset();
        ViewModelTest::TearDown();
    }

    void openWindowAs(const std::string& username) {
        signInAs(username);
        window = mainWindow();
    }

    // Opens a dialog in the order QML would: construct it empty, give it its main window, then
    // complete it. Loading may start in componentComplete, so setMain has to come first.
    template <typename Dialog>
    std::unique_ptr<Dialog> open() {
        auto dialog = std::make_unique<Dialog>();
        dialog->setMain(window.get());
        dialog->componentComplete();
        return dialog;
    }

    // The server again on the same port, with these settings.
    void restartWith(const std::function<void(tw::server::ServerConfig&)>& change) {
        // The settings are read when the server starts, hence the restart. The tests below call
        // this before they register users or open a window.
        change(config);
        restartServer();
    }

    // Empty until openWindowAs; a test that opens no window must not call open(), which passes
    // this pointer on.
    std::unique_ptr<MainModel> window;
};

// The code is trimmed and compared without regard to case, and the hyphen is part of the prefix: "
// ent-ab12-cd34  " passes, while "ENTREPRISE" and "ENT" do not. " -ENT-AB12" fails because, once
// trimmed, it begins with a hyphen.
TEST(JoinCodes, OnlyACodeBeginningWithEntIsACompanyCode) {
    const struct {
        const char* code;
        bool company;
    } cases[] = {
        {"ENT-AB12-CD34", true}, {"  ent-ab12-cd34  ", true},
        {"\tEnT-x", true},       {"TWL-AB12-CD34", false},
        {"ENTREPRISE", false},   {"ENT", false},
        {" -ENT-AB12", false},   {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinDialogModel::isCompanyCode(QString::fromUtf8(c.code)), c.company) << c.code;
    }
}

TEST_F(DialogsTest, JoinSendsTheCodeAsTypedAndReplacesTheFormWithTheAnswer) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    const std::string group = createGroup(awa, zou.id);
    registerUser("bob");
    openWindowAs("bob");

    // A wrong code: the server's refusal, and the form as it was.
    auto join = open<JoinDialogModel>();
    join->setCode("TWL-0000-0000-0000-0000");
    join->submit();
    ASSERT_TRUE(waitUntil([&] { return !join->error().isEmpty(); }));
    EXPECT_TRUE(join->result().isEmpty());
    EXPECT_EQ(join->code(), "TWL-0000-0000-0000-0000");

    // A group code: one request to join, then the home shows it.
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    // The same dialog is used again after the refusal: a wrong code does not close the form, and
    // replacing the text is enough to retry.
    join->setCode(QString::fromStdString(code.body["code"].get<std::string>()));
    // Set up before submit, so that a home reload arriving together with the answer is still
    // counted.
    QSignalSpy homes(window.get(), &MainModel::homeChanged);
    join->submit();
    ASSERT_TRUE(waitUntil([&] { return !join->result().isEmpty(); }));
    EXPECT_EQ(join->result(),
              "Demande envoyée au groupe « Achats groupés » : un admin doit la valider.");
    EXPECT_TRUE(join->error().isEmpty()); // cleared as the request went
    ASSERT_TRUE(waitUntil([&] { return homes.count() >= 1; }));
    EXPECT_EQ(window->requestLines().size(), 1);

    // A company code in lower case with spaces: the company's name is needed,
    // and the code goes exactly as typed.
    auto company = open<JoinDialogModel>();
    const Response invite =
        call("POST", "/v1/communities/" + zou.id + "/org-invites", std::nullopt, awa.token);
    // Lower case and outer spaces at once: the dialog must recognise the company code in this
    // form, and the server must accept it too, since the request further down succeeds with it.
    const QString typed =
        "  " + QString::fromStdString(invite.body["code"].get<std::string>()).toLower() + " ";
    company->setCode(typed);
    EXPECT_TRUE(company->companyCode());
    // The name is checked locally, so the hint is there as soon as submit returns, with no wait.
    // An empty name and one of a single character get different hints.
    company->submit();
    EXPECT_EQ(company->invalidField(), "orgName");
    EXPECT_EQ(company->invalidHint(), "Indique le nom de ton entreprise.");
    company->setProperty("orgName", "B");
    company->submit();
    EXPECT_EQ(company->invalidHint(), "Le nom de l'entreprise compte au moins 2 caractères.");
    company->setProperty("orgName", "Transports Bob");
    company->submit();
    // A submit that passes the checks clears the earlier hint at once, before the server has
    // answered.
    EXPECT_TRUE(company->invalidField().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !company->result().isEmpty(); }));
    EXPECT_EQ(company->result(), "Demande envoyée : un admin de la communauté va valider ton "
                                 "entreprise. Ton groupe d'entreprise sera alors créé.");
    // Asked of the server with the buyer's token, so this checks what was stored and not what the
    // dialog says. One entry also shows that the two rejected submits sent nothing.
    const Response pending =
        call("GET", "/v1/communities/" + zou.id + "/pending-orgs", std::nullopt, awa.token);
    ASSERT_EQ(pending.body.size(), 1u);
    EXPECT_EQ(pending.body[0]["name"], "Transports Bob");
}

TEST(PaymentTexts, EachStatusHasItsAlert) {
    // Builds a payment where only the status and the reason vary. The reason is optional, so a
    // missing one and an empty one can be told apart below.
    const auto payment = [](const std::string& status, std::optional<std::string> reason) {
        tw::net::Payment p;
        p.status = status;
        p.amountXof = 25000;
        p.phone = "01 97 00 00 00";
        p.communityName = "Réseau du Zou";
        p.failureReason = std::move(reason);
        return p;
    };
    // A failed payment shows its reason in brackets only when there is text to show: both "" and
    // no reason give the bare sentence. "expired" is treated like "pending", so it keeps the
    // waiting text and the "warn" kind.
    const struct {
        tw::net::Payment payment;
        const char* text;
        const char* kind;
    } cases[] = {
        {payment("pending", {}),
         "Valide le paiement de 25000 FCFA sur ton téléphone (01 97 00 00 00)…", "warn"},
        {payment("successful", {}),
         "Paiement confirmé : la communauté « Réseau du Zou » est créée.", "ok"},
        {payment("failed", "Solde insuffisant"), "Paiement non abouti (Solde insuffisant).", "err"},
        {payment("failed", ""), "Paiement non abouti.", "err"},
        {payment("failed", {}), "Paiement non abouti.", "err"},
        {payment("expired", {}),
         "Valide le paiement de 25000 FCFA sur ton téléphone (01 97 00 00 00)…", "warn"},
    };
    for (const auto& c : cases) {
        // Both functions are static and depend on the payment alone, so no server or window is
        // needed here.
        EXPECT_EQ(CreateCommunityModel::statusTextOf(c.payment), QString::fromUtf8(c.text));
        EXPECT_EQ(CreateCommunityModel::statusKindOf(c.payment), c.kind);
    }
}

TEST_F(DialogsTest, APaymentIsFollowedUntilItSucceedsThenTheHomeReloadsOnce) {
    // The delay is several times the poll interval of 100 set below, which leaves time to observe
    // the waiting state before the payment succeeds.
    restartWith([](auto& c) { c.paymentDelayMs = 600; });
    registerUser("awa");
    openWindowAs("awa");
    ASSERT_TRUE(waitUntil([&] { return window->paymentsEnabled(); }));
    // The price is grouped with U+202F, a narrow no-break space, whereas the payment text further
    // down writes the same amount as plain 5000.
    EXPECT_EQ(window->priceText(), QString::fromUtf8("5\u202F000"));

    auto buy = open<CreateCommunityModel>();
    buy->setPollInterval(100);
    // Fields are checked in order and the first bad one is reported: with everything empty it is
    // the community name, and once both names are filled it is the phone. No payment exists after
    // either attempt.
    buy->submit();
    EXPECT_EQ(buy->invalidField(), "communityName");
    buy->setProperty("communityName", "Réseau du Zou");
    buy->setProperty("orgName", "Transports Awa");
    buy->submit();
    EXPECT_EQ(buy->invalidField(), "phone");
    EXPECT_FALSE(buy->hasPayment());

    buy->setProperty("network", "MOOV");
    buy->setProperty("phone", "01 97 00 00 00");
    buy->submit();
    ASSERT_TRUE(waitUntil([&] { return buy->hasPayment(); }));
    EXPECT_EQ(buy->statusKind(), "warn");
    EXPECT_EQ(buy->statusText(),
              "Valide le paiement de 5000 FCFA sur ton téléphone (01 97 00 00 00)…");
    ASSERT_TRUE(waitUntil([&] { return buy->statusKind() == "ok"; }));
    EXPECT_EQ(buy->statusText(), "Paiement confirmé : la communauté « Réseau du Zou » est créée.");
    // The test does not call reloadHome itself: the new community reaches the sidebar as a result
    // of the payment's success.
    ASSERT_TRUE(waitUntil([&] { return window->sidebar()->rowCount() > 0; }));

    // Polling has stopped: no further answer comes.
    QSignalSpy answers(buy.get(), &CreateCommunityModel::paymentChanged);
    // A condition that is never true turns waitUntil into a plain wait, here four poll intervals
    // long. A timer still running would have produced an answer by then.
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(answers.count(), 0);
    buy->submit(); // a second payment needs a new dialog
    EXPECT_FALSE(buy->busy());
}

TEST_F(DialogsTest, AFailedPaymentSaysWhyAndAFailedPollIsAskedAgain) {
    restartWith([](auto& c) { c.paymentDelayMs = 300; });
    registerUser("awa");
    openWindowAs("awa");
    auto buy = open<CreateCommunityModel>();
    buy->setPollInterval(100);
    buy->setProperty("communityName", "Réseau du Zou");
    buy->setProperty("orgName", "Transports Awa");
    // This number leads to a failed payment, where the one ending in 00 in the test above leads to
    // success. The network is left at the model's initial value.
    buy->setProperty("phone", "01 97 00 00 99");
    buy->submit();
    ASSERT_TRUE(waitUntil([&] { return buy->hasPayment(); }));

    // The server goes away for a while: the questions fail without a word.
    const quint16 samePort = port;
    stopServer();
    // Longer than two poll intervals, so at least one question should meet the stopped server. A
    // failed poll must leave both the error and the waiting status untouched.
    waitUntil([] { return false; }, 250);
    EXPECT_TRUE(buy->error().isEmpty());
    EXPECT_EQ(buy->statusKind(), "warn");
    config.port = samePort;
    startServer();
    // The long limit leaves room for the client to reach the server again. Getting "err" shows
    // that polling survived the outage and that the payment is still known after the restart.
    ASSERT_TRUE(waitUntil([&] { return buy->statusKind() == "err"; }, 10000));
    EXPECT_TRUE(buy->statusText().startsWith("Paiement non abouti"));
    // A payment that fails is reported through the status text; error() stays empty because the
    // request itself went well.
    EXPECT_TRUE(buy->error().isEmpty());
}

TEST_F(DialogsTest, ACommunityDialogCreatesGroupsInvitesAndDecides) {
    const TestUser awaUser = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Community zou = buyCommunity(awaUser);
    openWindowAs("awa");
    // Chooses the community before the dialog opens, since the dialog is given nothing but the
    // window and takes its community from there.
    window->manageCommunity(QString::fromStdString(zou.id));
    auto dialog = open<CommunityDialogModel>();
    EXPECT_TRUE(dialog->admin());
    EXPECT_TRUE(dialog->mayInvite());
    // An admin's dialog asks for the waiting companies as it opens. Without this wait, the zero
    // below could be the initial value instead of the server's answer.
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(dialog->pendingCount(), 0);

    // A name too short sends nothing; a good one is emptied at once.
    dialog->setProperty("groupName", "A");
    dialog->createGroup();
    EXPECT_EQ(dialog->invalidField(), "groupName");
    // A rejected name stays in the field to be corrected; an accepted one is cleared as soon as
    // createGroup returns, before the answer comes.
    EXPECT_EQ(dialog->property("groupName").toString(), "A");
    dialog->setProperty("groupName", "Projet commun");
    dialog->createGroup();
    EXPECT_TRUE(dialog->property("groupName").toString().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !dialog->success().isEmpty(); }));
    EXPECT_EQ(dialog->success(), "Groupe « Projet commun » créé : tu en es l'admin.");
    // Each try fetches the home from the server directly, so this proves the group exists there,
    // independently of the dialog's own message.
    ASSERT_TRUE(waitUntil([&] {
        const Response home = call("GET", "/v1/home", std::nullopt, awaUser.token);
        for (const auto& community : home.body["communities"]) {
            for (const auto& group : community["groups"]) {
                if (group["name"] == "Projet commun") {
                    return true;
                }
            }
        }
        return false;
    }));

    dialog->generateCode();
    ASSERT_TRUE(waitUntil([&] { return !dialog->code().isEmpty(); }));
    EXPECT_EQ(dialog->success(), "Code créé (valable 7 jours, usage unique).");

    // Bob's company asks to enter: the list follows the next overview.
    call("POST", "/v1/org-invites/redeem",
         tw::Json{{"code", dialog->code().toStdString()}, {"orgName", "Transports Bob"}},
         bob.token);
    window->reloadHome();
    ASSERT_TRUE(waitUntil([&] { return dialog->pendingCount() == 1; }));
    const QVariantMap org = dialog->pending().front().toMap();
    EXPECT_EQ(org["name"], "Transports Bob");
    EXPECT_TRUE(org["detail"].toString().startsWith("par Nom de bob (@bob)"));

    // The company is named by its orgId and true accepts it. The entry leaves the list, and the
    // message uses the company's name.
    dialog->decide(org["orgId"].toString(), true);
    ASSERT_TRUE(waitUntil([&] { return dialog->pendingCount() == 0; }));
    EXPECT_EQ(dialog->success(), "Transports Bob validée.");

    // A refusal from the server shows as it comes.
    dialog->decide("inconnue", false);
    ASSERT_TRUE(waitUntil([&] { return !dialog->error().isEmpty(); }));
}

TEST_F(DialogsTest, AMemberWithoutRightsSeesOnlyTheNewGroupSection) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const Community zou = buyCommunity(awa);
    // Joining the house group makes bob a member without making him an admin, which is the case
    // under test.
    addToGroup(awa, zou.house, bob);
    openWindowAs("bob");
    // The choice is repeated until it takes: managedCommunity() stays null as long as the window
    // cannot find the community.
    ASSERT_TRUE(waitUntil([&] {
        window->manageCommunity(QString::fromStdString(zou.id));
        return window->managedCommunity() != nullptr;
    }));
    auto dialog = open<CommunityDialogModel>();
    EXPECT_FALSE(dialog->admin());
    EXPECT_FALSE(dialog->mayInvite());
    EXPECT_FALSE(dialog->busy()); // the waiting companies are never asked for
}

TEST_F(DialogsTest, SettingsListDevicesRevokeWipeAndSayWhatFailed) {
    const TestUser awa = registerUser("awa");
    openWindowAs("awa");
    auto settings = open<SettingsDialogModel>();
    // Two devices: the one made by registerUser and the one made by signing in to this window.
    ASSERT_TRUE(waitUntil([&] { return settings->devices().size() == 2; }));
    EXPECT_FALSE(settings->hasOverview());
    EXPECT_EQ(
        settings->aboutText(),
        QString("Tarnwell %1 · serveur http://127.0.0.1:%2").arg(tw::build::kVersion).arg(port));

    QVariantMap here;
    QVariantMap other;
    // The conditional picks which of the two maps receives the device, so each entry lands in here
    // or other according to its "current" flag.
    for (const QVariant& device : settings->devices()) {
        (device.toMap()["current"].toBool() ? here : other) = device.toMap();
    }
    ASSERT_FALSE(here.isEmpty());
    EXPECT_TRUE(here["name"].toString().endsWith(" (cet ordinateur)"));
    EXPECT_EQ(here["lastSeen"].toString(), QDate::currentDate().toString("dd/MM/yyyy"));
    // The other device is the one registered first, so its fingerprint must match the signing key
    // that registerUser returned.
    EXPECT_EQ(other["fingerprint"].toString().toStdString(),
              tw::crypto::fingerprint(awa.keys.signPk));
    EXPECT_EQ(settings->revokeQuestion(other["deviceId"].toString()),
              "Révoquer « " + other["name"].toString() + " » ? Il ne recevra plus aucun message.");

    // Wiping: this user's history is gone and the screens hear of it.
    const Community zou = buyCommunity(awa);
    const tw::net::SendOptions toTheGroup;
    run(app->client()->send(zou.house, tw::crypto::TextPayload{"Bonjour", tw::nowIsoTime()},
                            toTheGroup));
    // Makes sure there is history to lose; otherwise the empty list checked after the wipe would
    // prove nothing.
    ASSERT_EQ(run(app->client()->messages(zou.house)).size(), 1u);
    QSignalSpy wiped(window.get(), &MainModel::historyWiped);
    settings->wipeHistory();
    ASSERT_TRUE(waitUntil([&] { return !settings->success().isEmpty(); }));
    EXPECT_EQ(settings->success(), "Historique vidé sur cet ordinateur.");
    EXPECT_EQ(wiped.count(), 1);
    EXPECT_TRUE(run(app->client()->messages(zou.house)).empty());

    // A failed revocation is said, not swallowed.
    settings->revoke("inconnu");
    ASSERT_TRUE(waitUntil([&] { return !settings->error().isEmpty(); }));
    settings->revoke(other["deviceId"].toString());
    ASSERT_TRUE(waitUntil([&] { return settings->devices().size() == 1; }));
    // The next successful action clears the error left by the refused one.
    EXPECT_TRUE(settings->error().isEmpty());
}

// Signing out while documents are served asks first; kept, they are served
// again at the next sign-in, withdrawn they are not; the host hears the count
// each time, and the session's partial downloads go at every sign-out.
TEST_F(DialogsTest, SigningOutKeepsOrWithdrawsTheDocumentsServedHere) {
    const TestUser awa = registerUser("awa");
    const Community zou = buyCommunity(awa);
    openWindowAs("awa");
    auto settings = open<SettingsDialogModel>();
    EXPECT_EQ(settings->servedDocuments(), 0);
    QTemporaryDir files;
    const QString path = files.filePath("devis.pdf");
    for (const QString& name : {path, files.filePath("plan.pdf")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("contenu");
        file.close();
        // A fresh Sharing is made for each file and dropped straight away; the offers outlive it,
        // since both are still counted after the loop.
        tw::p2p::Sharing sharing(*app->client(), *app->transfer(), nullptr);
        run(sharing.offerDocument(zou.house, name));
    }
    ASSERT_TRUE(waitUntil([&] { return settings->servedDocuments() == 2; }));
    EXPECT_EQ(host->servedDocuments(), 2);
    EXPECT_EQ(settings->signOutQuestion(),
              "Tu partages 2 documents depuis cet ordinateur. Garde-les pour qu'ils soient de "
              "nouveau disponibles à ta prochaine connexion ici, ou retire-les.");
    // Read while signed in, as the folder belongs to the session. No download takes place here, so
    // it is created by hand to give the sign-out something to remove.
    const QString partials = app->transfer()->partialDownloads().folder();
    ASSERT_TRUE(QDir().mkpath(partials));

    // Signs out, checks the host's count, and signs in again with a new window and dialog. The
    // order matters: the dialog is dropped before the window it points to, and both before the
    // next session. The host must hear zero while signed out, whether the documents are kept or
    // withdrawn.
    const auto signOutAndBack = [&](bool withdraw) {
        settings->signOut(withdraw);
        ASSERT_TRUE(waitUntil([&] { return app->view() == "auth"; }));
        settings.reset();
        window.reset();
        EXPECT_EQ(host->servedDocuments(), 0);
        signInAs("awa");
        window = mainWindow();
        settings = open<SettingsDialogModel>();
    };
    signOutAndBack(false);
    EXPECT_FALSE(QDir(partials).exists());
    EXPECT_EQ(settings->servedDocuments(), 2);
    ASSERT_TRUE(QFile::remove(path)); // a file gone is no longer served, nor counted
    // Makes the offers be counted again after the file has been removed from disk: of the two,
    // only plan.pdf is left.
    app->transfer()->offersChanged();
    EXPECT_EQ(settings->servedDocuments(), 1);
    // The first 45 characters are exactly the first sentence, which must use the singular for one
    // document.
    EXPECT_EQ(settings->signOutQuestion().left(45),
              "Tu partages 1 document depuis cet ordinateur.");

    signOutAndBack(true);
    EXPECT_EQ(settings->servedDocuments(), 0);
    EXPECT_TRUE(run(app->client()->messages(zou.house)).size() == 2); // the messages stay
}

// "Lancer Tarnwell à l'ouverture de session" is the host's to write; without a
// tray it is unavailable and says why; a refusal is shown.
TEST_F(DialogsTest, LaunchingAtLoginIsAvailableOnlyWithATray) {
    registerUser("awa");
    openWindowAs("awa");
    auto settings = open<SettingsDialogModel>();
    EXPECT_FALSE(settings->launchAtLoginAvailable());
    EXPECT_EQ(settings->launchAtLoginNote(), "Pas de zone ici.");
    // Without a tray the request stops in the dialog: the host's launching flag does not move.
    settings->setLaunchAtLogin(true);
    EXPECT_FALSE(host->launching);

    // The same dialog gives the new note at once, so the tray is looked up on each reading and not
    // remembered from opening.
    host->hasTray = true;
    EXPECT_EQ(settings->launchAtLoginNote(),
              "Tarnwell démarre dans la zone de notification et garde tes documents disponibles.");
    // Created after the ignored attempt, so the count of one belongs to the accepted change alone.
    QSignalSpy changed(settings.get(), &SettingsDialogModel::launchAtLoginChanged);
    settings->setLaunchAtLogin(true);
    EXPECT_TRUE(settings->launchAtLogin());
    EXPECT_EQ(changed.count(), 1);
    // From here the host refuses. The setting keeps its former value, true, and the host's own
    // text is shown unchanged.
    host->refusal = "Impossible d'activer le lancement à l'ouverture de session (/ici).";
    settings->setLaunchAtLogin(false);
    EXPECT_TRUE(settings->launchAtLogin());
    EXPECT_EQ(settings->error().toStdString(), host->refusal);
}

TEST_F(DialogsTest, TheSuperAdminOverviewSuspendsAndReactivates) {
    restartWith([](auto& c) { c.superAdmin = "root"; });
    registerUser("root");
    const TestUser awa = registerUser("awa");
    buyCommunity(awa);
    openWindowAs("root");
    ASSERT_TRUE(waitUntil([&] { return window->superAdmin(); }));
    auto settings = open<SettingsDialogModel>();
    ASSERT_TRUE(waitUntil([&] { return settings->hasOverview(); }));
    // Two accounts were registered with one device each, and root's sign-in here adds a third
    // device; awa does not sign in. No message has been sent.
    EXPECT_EQ(settings->overviewLine(),
              "2 comptes · 3 appareils · 1 communautés · 0 messages chiffrés en attente de remise");
    ASSERT_EQ(settings->communities().size(), 1);
    const QVariantMap community = settings->communities().front().toMap();
    EXPECT_EQ(community["origin"], "payée");
    // Both groups come with the purchase, as this test creates none. The count is delivered as
    // text.
    EXPECT_EQ(community["groups"], "2");

    // Looks the account up in the current list at every call, so the waits below see each refresh.
    // An unknown handle gives an empty map.
    const auto account = [&](const QString& handle) {
        for (const QVariant& a : settings->accounts()) {
            if (a.toMap()["handle"] == handle) {
                return a.toMap();
            }
        }
        return QVariantMap();
    };
    EXPECT_EQ(account("@root")["action"], ""); // a super admin cannot be suspended
    EXPECT_EQ(account("@awa")["action"], "Suspendre");
    settings->suspend(account("@awa")["userId"].toString());
    ASSERT_TRUE(waitUntil([&] { return account("@awa")["action"] == "Réactiver"; }));
    EXPECT_NE(account("@awa")["status"], "active");
    settings->reactivate(account("@awa")["userId"].toString());
    ASSERT_TRUE(waitUntil([&] { return account("@awa")["action"] == "Suspendre"; }));

    // A refused suspension is said.
    settings->suspend(account("@root")["userId"].toString());
    ASSERT_TRUE(waitUntil([&] { return !settings->error().isEmpty(); }));
    EXPECT_EQ(settings->error(), "Un super-administrateur ne peut pas être suspendu.");
}

TEST_F(DialogsTest, WithoutAPackageThePhoneDialogOnlySaysSo) {
    registerUser("awa");
    openWindowAs("awa");
    auto phone = open<PhoneDialogModel>();
    // hasAnswer() separates "not answered yet" from "nothing to offer"; without waiting for it,
    // the checks below would pass on a dialog that had asked nothing. A missing package is not an
    // error.
    ASSERT_TRUE(waitUntil([&] { return phone->hasAnswer(); }));
    EXPECT_FALSE(phone->available());
    EXPECT_TRUE(phone->qrImage().isEmpty());
    EXPECT_TRUE(phone->error().isEmpty());
}

TEST_F(DialogsTest, ThePhoneLinkIsAQrCodeOfAFreshLink) {
    QTemporaryDir folder;
    const QString apk = folder.filePath("tarnwell.apk");
    QFile file(apk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Known contents, so the expected hash can be computed again below. The temporary folder must
    // last as long as the server may serve the file.
    file.write(QByteArray(4096, 'k'));
    file.close();
    restartWith([&](auto& c) { c.apkFile = apk; });
    registerUser("awa");
    openWindowAs("awa");

    auto phone = open<PhoneDialogModel>();
    ASSERT_TRUE(waitUntil([&] { return phone->available(); }));
    EXPECT_EQ(phone->sha256().toStdString(), tw::crypto::sha256Hex(QByteArray(4096, 'k')));
    EXPECT_TRUE(phone->qrImage().toString().startsWith("data:image/png;base64,"));
    const QImage drawn = QImage::fromData(phone->qrPng(), "PNG");
    EXPECT_EQ(drawn.width(), 480);
    EXPECT_EQ(drawn.pixelColor(0, 0), Qt::white); // the quiet zone
    const QString first = phone->link();
    // The picture is decoded and compared with link(), which proves that the code drawn and the
    // link shown are the same.
    EXPECT_EQ(readQrCode(phone->qrPng()), first.toStdString());

    QSignalSpy links(phone.get(), &PhoneDialogModel::linkChanged);
    phone->newLink();
    ASSERT_TRUE(waitUntil([&] { return links.count() == 1; }));
    // Each request yields a different link, and the picture is redrawn to match it.
    EXPECT_NE(phone->link(), first);
    EXPECT_EQ(readQrCode(phone->qrPng()), phone->link().toStdString());

    // Without the server: the error, and the last code still shown.
    const QString last = phone->link();
    stopServer();
    phone->newLink();
    // A failed request changes nothing but the error: the earlier link stays and the dialog still
    // counts as available.
    ASSERT_TRUE(waitUntil([&] { return !phone->error().isEmpty(); }, 10000));
    EXPECT_EQ(phone->link(), last);
    EXPECT_TRUE(phone->available());
}

} // namespace
