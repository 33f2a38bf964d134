// tarnwell-cli end to end, as scripts use it, against the reference server: two
// profiles register and enter the demo group through its admin's approval,
// messages go both ways, a document goes peer to peer and a share of history is
// imported; a wrong passphrase changes nothing; an interrupted fetch writes nothing.

#include "common/wait_until.h"
#include "server_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace tw::test;

namespace {

// One run of the program: its status, its JSON lines and its French errors.
struct Outcome {
    // -1 stands for a program that crashed or was killed by a signal and so has no exit code of
    // its own.
    int status = -1;
    std::vector<tw::Json> lines;
    std::string errors;
};

// Runs the real program as child processes against a server that lives in the test's own process.
// Long waits go through waitUntil, which lets that server work; a plain blocking wait would leave
// the child without answers until the timeout.
class CliTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The base set-up has already started a server, so the new setting takes effect only with
        // the restart that follows.
        config.seedDemo = true;
        restartServer();
        // The tests dereference this value without asking again. A fatal failure here keeps the
        // test body from running.
        ASSERT_TRUE(server->demo().has_value());
    }

    // Starts the program on this profile; a long-running command is left running.
    std::unique_ptr<QProcess> start(const QString& profile, const QStringList& arguments,
                                    const QString& password = "motdepasse-solide",
                                    const QString& passphrase = "phrase du profil") {
        auto process = std::make_unique<QProcess>();
        // setProcessEnvironment replaces the whole environment, so the test's own is copied first
        // and the two secrets are added to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARNWELL_PASSPHRASE", passphrase);
        environment.insert("TARNWELL_PASSWORD", password);
        process->setProcessEnvironment(environment);
        // Profiles are folders inside the temporary directory, so each test starts with none. The
        // shared options go before the command and its arguments.
        const QStringList common{"--profile", folder.filePath(profile), "--server",
                                 QString("http://127.0.0.1:%1").arg(port), "--loopback"};
        process->start(TW_CLI_PATH, common + arguments);
        // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in
        // a function that returns one. The other helpers with a result follow the same rule.
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Waits (serving the in-process server meanwhile) for the program to end.
    Outcome finish(QProcess& process, int timeoutMs = 60000) {
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            << "still running";
        Outcome outcome;
        outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Output ending in a newline gives an empty last piece, dropped below. Lines that nextLine
        // has already taken are no longer in the pipe and do not appear in the outcome.
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            // Help texts are plain lines; results are JSON objects.
            tw::Json parsed = tw::Json::parse(line.toStdString(), nullptr, false);
            if (!line.isEmpty() && !parsed.is_discarded()) {
                outcome.lines.push_back(std::move(parsed));
            }
        }
        outcome.errors = process.readAllStandardError().toStdString();
        return outcome;
    }

    // Suits commands that end by themselves. One that serves until it is interrupted needs start,
    // nextLine, interrupt and then finish, or this would wait out its timeout.
    Outcome cli(const QString& profile, const QStringList& arguments,
                const QString& password = "motdepasse-solide",
                const QString& passphrase = "phrase du profil") {
        auto process = start(profile, arguments, password, passphrase);
        return finish(*process);
    }

    // The next JSON line a running program prints.
    tw::Json nextLine(QProcess& process, int timeoutMs = 30000) {
        // The text after << is evaluated only when the check fails, so in the normal case the
        // errors stay in the pipe for finish to collect.
        EXPECT_TRUE(waitUntil([&] { return process.canReadLine(); }, timeoutMs))
            << process.readAllStandardError().toStdString();
        // After a timeout the result is a null value. Unlike finish, this throws on a line that is
        // not JSON, so it suits commands whose next line is a result.
        return process.canReadLine() ? tw::Json::parse(process.readLine().toStdString())
                                     : tw::Json();
    }

    // A file of the test's own, offered by Awa's profile: the serving program and
    // its "offered" line.
    std::pair<std::unique_ptr<QProcess>, tw::Json> offerFile(const QString& name,
                                                             const QByteArray& content) {
        QFile document(folder.filePath(name));
        EXPECT_TRUE(document.open(QIODevice::WriteOnly));
        document.write(content);
        // Closed before the program starts, so that buffered bytes are on disk when it reads the
        // file.
        document.close();
        auto offering = start("awa", {"offer", "Salle commune", document.fileName()});
        tw::Json offered = nextLine(*offering);
        EXPECT_EQ(offered["event"], "offered") << offered.dump();
        // The program goes on serving after the return. The caller interrupts it to check its
        // status; otherwise the QProcess kills it when destroyed.
        return {std::move(offering), std::move(offered)};
    }

    // Sends what Ctrl+C would. QProcess::terminate sends SIGTERM instead, and the statuses checked
    // in these tests are those that follow SIGINT.
    static void interrupt(QProcess& process) {
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    }

    // Both profiles in "Salle commune", let in by the demo admin.
    void enterTheDemoGroup() {
        const auto& demo = *server->demo();
        for (const char* who : {"awa", "bob"}) {
            const Outcome registered = cli(who, {"register", who, QString("Nom de %1").arg(who)});
            ASSERT_EQ(registered.status, 0) << registered.errors;
            const Outcome joined = cli(who, {"join", QString::fromStdString(demo.groupCode)});
            ASSERT_EQ(joined.status, 0) << joined.errors;
            EXPECT_EQ(joined.lines.at(0)["groupName"], "Salle commune");
        }
        const QString adminPassword = QString::fromStdString(demo.adminPassword);
        // The admin's account comes from the seed, so this profile logs in with the seeded
        // password instead of registering. The later "admin" commands reuse the session and need
        // only the profile's passphrase.
        ASSERT_EQ(cli("admin", {"login", "demo.admin"}, adminPassword).status, 0);
        const Outcome requests = cli("admin", {"requests", "Salle commune"});
        // Exactly the two who have just asked, so the loop below cannot let in someone unexpected.
        ASSERT_EQ(requests.lines.size(), 2u) << requests.errors;
        // Accepted in the order listed, awa and then bob. The audit log test counts on bob's
        // approval being the newest.
        for (const tw::Json& request : requests.lines) {
            const QString id = QString::fromStdString(request["id"].get<std::string>());
            ASSERT_EQ(cli("admin", {"decide", id, "accept"}).status, 0);
        }
    }

    // Holds the profiles, the offered documents and the fetched files, and is removed with the
    // fixture.
    QTemporaryDir folder;
};

TEST_F(CliTest, TwoProfilesTalkExchangeADocumentAndShareHistory) {
    enterTheDemoGroup();

    // Messages both ways: on the command line, and from standard input.
    ASSERT_EQ(cli("awa", {"send", "Salle commune", "Bonjour Bob"}).status, 0);
    // Bob starts after the message was sent, so it reaches him from the server's queue. The count
    // ends the run after one message, and the timeout ends it if nothing comes.
    auto listening = start("bob", {"listen", "--count", "1", "--timeout", "30"});
    const Outcome heard = finish(*listening);
    ASSERT_EQ(heard.status, 0) << heard.errors;
    const tw::Json& message = heard.lines.back();
    EXPECT_EQ(message["event"], "message");
    EXPECT_EQ(message["message"]["plain"]["text"], "Bonjour Bob");
    EXPECT_EQ(message["message"]["senderName"], "Nom de awa");
    // It ended only once the message was acknowledged: the next run will not get it again.
    EXPECT_EQ(queuedFor("bob"), 0);

    // No text among the arguments, so the program reads it from standard input.
    auto answering = start("bob", {"send", "Salle commune"});
    answering->write("Bien reçu, Awa\n");
    // Marks the end of the text. The newline written above is not part of the message, as the
    // history check below shows.
    answering->closeWriteChannel();
    ASSERT_EQ(finish(*answering).status, 0);
    // No program of Awa's was running when Bob answered, so this run has to receive the message
    // before it prints. The limit keeps the newest one and leaves "Bonjour Bob" out.
    const Outcome history = cli("awa", {"history", "Salle commune", "--limit", "1"});
    ASSERT_EQ(history.lines.size(), 1u) << history.errors;
    EXPECT_EQ(history.lines[0]["plain"]["text"], "Bien reçu, Awa");

    // Searching the local history: accents and case aside, newest first.
    const Outcome found = cli("awa", {"search", "RECU"});
    ASSERT_EQ(found.lines.size(), 1u) << found.errors;
    EXPECT_EQ(found.lines[0]["group"], "Salle commune");
    EXPECT_EQ(found.lines[0]["sender"], "Nom de bob");
    EXPECT_EQ(found.lines[0]["excerpt"], "Bien reçu, Awa");
    // Positions count characters, the end excluded: in "Bien reçu, Awa" the r is at 5 and the
    // comma at 9. Counted in UTF-8 bytes the end would be 10, since ç takes two.
    EXPECT_EQ(found.lines[0]["marks"], tw::Json::parse("[[5, 9]]"));
    // The letter occurs in both texts, in "Bien" and in "Bonjour Bob", so this checks the order of
    // the results and the group filter together.
    const Outcome both = cli("awa", {"search", "b", "--group", "Salle commune", "--limit", "5"});
    ASSERT_EQ(both.lines.size(), 2u) << both.errors;
    EXPECT_EQ(both.lines[0]["excerpt"], "Bien reçu, Awa");
    EXPECT_EQ(both.lines[1]["excerpt"], "Bonjour Bob");
    // Nothing but quotation marks, spaces and a question mark, which leaves no word to look for:
    // an error with its own text, not an empty result.
    const Outcome nothing = cli("awa", {"search", "« ? »"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.errors.find("Recherche vide"), std::string::npos) << nothing.errors;

    // A document from Awa's profile to Bob's, peer to peer, digest checked.
    QByteArray content(700 * 1024, '\0');
    for (int i = 0; i < content.size(); ++i) {
        // i * 31 alone would repeat every 256 bytes. The second term shifts the pattern every 977
        // bytes, so blocks swapped or written twice would show in the comparison.
        content[i] = static_cast<char>(i * 31 + i / 977);
    }
    auto [offering, offered] = offerFile("devis.pdf", content);
    const QString fileMessage = QString::fromStdString(offered["message"]["id"].get<std::string>());
    const QString saved = folder.filePath("reçu.pdf");
    const Outcome fetched = cli("bob", {"fetch", "Salle commune", fileMessage, "--out", saved});
    ASSERT_EQ(fetched.status, 0) << fetched.errors;
    // Progress goes to the error stream, so standard output holds only the JSON result.
    EXPECT_NE(fetched.errors.find("100 %"), std::string::npos);
    EXPECT_EQ(fetched.lines.at(0)["path"], "direct"); // two profiles on one machine
    QFile received(saved);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
    // Printed while Bob was fetching; it has waited in the pipe since then.
    EXPECT_EQ(nextLine(*offering)["event"], "request"); // the request it served
    interrupt(*offering);
    EXPECT_EQ(finish(*offering).status, 0);

    // The demo admin shares the group's history with Bob, who imports it.
    auto sharing = start("admin", {"share-history", "Salle commune", "@bob"});
    const tw::Json shared = nextLine(*sharing);
    ASSERT_EQ(shared["event"], "shared") << shared.dump();
    // The greeting, the answer and the document make three. The check is a lower bound, so other
    // records in the group do not break it.
    EXPECT_GE(shared["count"].get<int>(), 3);
    std::string announcement;
    // Each try runs the whole history command, since Bob's profile takes in new messages only
    // while one of his programs runs. The announcement is an ordinary entry of the group, told
    // apart by its content type.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const tw::Json& line : cli("bob", {"history", "Salle commune"}).lines) {
                if (line["plain"]["t"] == "history") {
                    announcement = line["id"];
                }
            }
            return !announcement.empty();
        },
        30000));
    // Named by the id of the announcement, not by that of a shared message. The sharing program is
    // left running until the import is over.
    const Outcome imported =
        cli("bob", {"import", "Salle commune", QString::fromStdString(announcement)});
    ASSERT_EQ(imported.status, 0) << imported.errors;
    EXPECT_TRUE(imported.lines.at(0).contains("imported"));
    interrupt(*sharing);
    EXPECT_EQ(finish(*sharing).status, 0);
}

TEST_F(CliTest, AWrongPassphraseAndAnInterruptedFetchChangeNothing) {
    enterTheDemoGroup();
    const QString vault = folder.filePath("awa/vault.json");
    QFile before(vault);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The raw bytes are kept, so that a vault sealed again with the same content would also count
    // as a change.
    const QByteArray sealed = before.readAll();
    before.close();
    // The account password is the right one and only the profile's passphrase differs, so the
    // refusal comes from opening the profile.
    const Outcome refused = cli("awa", {"whoami"}, "motdepasse-solide", "une autre phrase");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("Phrase de passe incorrecte pour ce profil"), std::string::npos);
    EXPECT_TRUE(refused.lines.empty());
    QFile after(vault);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), sealed);

    // The right passphrase still opens the profile, and the session in it has survived the refused
    // attempt.
    const Outcome me = cli("awa", {"whoami"});
    ASSERT_EQ(me.status, 0);
    EXPECT_EQ(me.lines.at(0)["username"], "awa");

    // A document whose offer is gone: Bob interrupts the waiting fetch.
    QFile document(folder.filePath("plan.pdf"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(QByteArray(64 * 1024, 'p'));
    document.close();
    auto offering = start("awa", {"offer", "Salle commune", document.fileName()});
    const tw::Json offered = nextLine(*offering);
    // The offer ends before Bob asks for the file, so his fetch finds nobody serving and stays at
    // its start.
    interrupt(*offering);
    const Outcome interrupted = finish(*offering);
    ASSERT_EQ(interrupted.status, 0) << interrupted.errors;
    const QString out = folder.filePath("plan-reçu.pdf");
    auto fetching = start("bob", {"fetch", "Salle commune",
                                  QString::fromStdString(offered["message"]["id"]), "--out", out});
    // Waiting for the first progress text makes sure the fetch is under way; a signal sent at once
    // could reach a program that is still starting.
    ASSERT_TRUE(waitUntil([&] { return fetching->readAllStandardError().contains("0 %"); }, 30000));
    interrupt(*fetching);
    const Outcome stopped = finish(*fetching);
    // 128 + 2, the usual status of a program ended by SIGINT, whose number is 2. An interrupted
    // offer gives 0 instead, since stopping is its normal end.
    EXPECT_EQ(stopped.status, 130);
    // Not even an empty file may stand under the final name.
    EXPECT_FALSE(QFile::exists(out));
}

// The offering program is killed while it serves, about halfway: what came is
// kept in Bob's profile, the offer is kept in Awa's, and once Awa serves again
// (`offer --keep`) Bob's next fetch asks only for the rest and saves the
// original, leaving no partial file behind.
TEST_F(CliTest, AFetchCutByKillingTheSenderResumesOnceItServesAgain) {
    enterTheDemoGroup();
    // 48 MiB is 1024 blocks of 48 KiB, and the 123 bytes make a short last one. The size gives the
    // kill below time to land in the middle of the transfer.
    QByteArray content(48 * 1024 * 1024 + 123, '\0');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131) ^ (i >> 13));
    }
    auto [offering, offered] = offerFile("archive.bin", content);
    const QString message = QString::fromStdString(offered["message"]["id"]);
    const QString out = folder.filePath("archive-reçue.bin");

    auto fetching = start("bob", {"fetch", "Salle commune", message, "--out", out});
    QByteArray progress;
    // The error stream comes in pieces, so they are joined before the search: "\n50" and " %" may
    // arrive apart. The second condition ends the wait early if the fetch stops by itself.
    ASSERT_TRUE(waitUntil(
        [&] {
            progress += fetching->readAllStandardError();
            return progress.contains("\n50 %") || fetching->state() == QProcess::NotRunning;
        },
        60000));
    ::kill(static_cast<pid_t>(offering->processId()), SIGKILL);
    interrupt(*fetching); // Bob gives up waiting for it
    EXPECT_EQ(finish(*fetching).status, 130);
    // Called to wait for the killed program to be gone. Its outcome is not checked, since SIGKILL
    // leaves it no exit code.
    finish(*offering);
    EXPECT_FALSE(QFile::exists(out));
    // Searches the whole profile, so the test does not depend on the folder in which partial files
    // are kept. It is called again after the resumed fetch, when the list must be empty.
    const auto partialFiles = [&] {
        QStringList found;
        QDirIterator files(folder.filePath("bob"), {"*.part"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            found << files.next();
        }
        return found;
    };
    ASSERT_EQ(partialFiles().size(), 1);
    const qint64 kept = QFileInfo(partialFiles().front()).size();
    // The kill came at about half, and the wide lower bound leaves room for blocks received but
    // not yet on disk: more than 16,777,257 of the 50,331,771 bytes must be there.
    EXPECT_GT(kept, content.size() / 3);
    EXPECT_LT(kept, content.size());

    // No group or file is given: the program takes up the offer kept in Awa's profile, and the
    // counter checked below says it found one.
    auto serving = start("awa", {"offer", "--keep"});
    const tw::Json restored = nextLine(*serving);
    EXPECT_EQ(restored["event"], "kept") << restored.dump();
    EXPECT_EQ(restored["served"], 1);
    // The same message id and output path as before; Bob's profile finds its partial file without
    // being told to resume.
    const Outcome resumed = cli("bob", {"fetch", "Salle commune", message, "--out", out});
    ASSERT_EQ(resumed.status, 0) << resumed.errors;
    QFile saved(out);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == content);
    EXPECT_TRUE(partialFiles().isEmpty());
    const tw::Json request = nextLine(*serving);
    EXPECT_EQ(request["event"], "request");
    // The request names the first block wanted, counted in 48 KiB: a partial file of 25,165,824
    // bytes gives 512. The division rounds down, so a block cut short is asked for again in full.
    EXPECT_EQ(request["from"].get<std::int64_t>(), kept / (48 * 1024)) << request.dump();
    interrupt(*serving);
    EXPECT_EQ(finish(*serving).status, 0);
}

// Signals come from other members' devices: whatever their shape, an offer goes on
// serving, and a well-formed request after them is still heard.
TEST_F(CliTest, MalformedSignalsLeaveAnOfferServing) {
    enterTheDemoGroup();
    // Eve has no command-line profile. The test holds her token and speaks for her, so it can send
    // signals that the program itself would not write.
    const TestUser eve = registerUser("eve");
    ASSERT_EQ(
        call("POST", "/v1/join", tw::Json{{"code", server->demo()->groupCode}}, eve.token).status,
        200);
    // Awa and Bob were accepted earlier, so Eve's request is the only one left. She is let in as a
    // full member before she sends a signal.
    const Outcome requests = cli("admin", {"requests", "Salle commune"});
    ASSERT_EQ(requests.lines.size(), 1u) << requests.errors;
    ASSERT_EQ(
        cli("admin", {"decide", QString::fromStdString(requests.lines[0]["id"]), "accept"}).status,
        0);

    QFile document(folder.filePath("note.txt"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("contenu");
    document.close();
    auto offering = start("awa", {"offer", "Salle commune", document.fileName()});
    const tw::Json offered = nextLine(*offering);
    ASSERT_EQ(offered["event"], "offered") << offered.dump();
    // Signals name the offer by the file id inside the message content, not by the message's own
    // id.
    const std::string offerId = offered["message"]["plain"]["fileId"];
    const std::string groupId = offered["message"]["groupId"];
    const std::string awaDevice = offered["message"]["senderDeviceId"];

    RealtimeClient eveChannel(port);
    eveChannel.hello(eve.token);
    // Nothing is sent before the server has accepted the token and declared the channel ready.
    ASSERT_TRUE(eveChannel.next("ready").has_value());
    // Each payload is wrong in its own place: not an object at all, a kind or id missing or of
    // another type, or a spoiled field further in. Several carry the real offer id, so that the id
    // is not what gets them refused. Braces around pairs that begin with a text make a JSON
    // object, hence the explicit array() for the one that must be a list.
    const tw::Json malformed[] = {
        {{"kind", "request"}, {"id", 42}},
        "une simple chaîne",
        42,
        tw::Json::array({"request", offerId}),
        {{"kind", 7}, {"id", offerId}},
        {{"kind", "request"}},
        {{"kind", "request"}, {"id", tw::Json::object()}},
        {{"kind", "sdp"}, {"id", offerId}, {"sdp", 5}},
        {{"kind", "answer"}, {"id", offerId}, {"sdp", {{"type", 1}, {"sdp", tw::Json::array()}}}},
        {{"kind", "ice"}, {"id", offerId}, {"candidate", "x"}, {"role", 3}},
        tw::Json(),
    };
    for (const tw::Json& payload : malformed) {
        eveChannel.send(tw::Json{{"type", "signal"},
                                 {"toDeviceId", awaDevice},
                                 {"groupId", groupId},
                                 {"payload", payload}});
    }
    eveChannel.send(tw::Json{{"type", "signal"},
                             {"toDeviceId", awaDevice},
                             {"groupId", groupId},
                             {"payload", {{"kind", "request"}, {"id", offerId}}}});
    // Signals on one channel arrive in the order sent, so if a malformed one had been taken for a
    // request, its line would come out here first.
    const tw::Json heard = nextLine(*offering);
    EXPECT_EQ(heard["event"], "request") << heard.dump();
    EXPECT_EQ(heard["fromDeviceId"], eve.deviceId);
    // The request could have been printed just before a crash, so the program must also be running
    // still, and it must end with 0 below.
    EXPECT_EQ(offering->state(), QProcess::Running);
    interrupt(*offering);
    EXPECT_EQ(finish(*offering).status, 0);
}

TEST_F(CliTest, MistakesAreSaidInFrenchWithAStatus) {
    // Status 2 is for a mistake in the command line itself, and 1 for a well-formed command that
    // cannot be carried out.
    const struct {
        QStringList arguments;
        int status;
        const char* error;
    } cases[] = {
        {{"frobnicate"}, 2, "Commande inconnue : frobnicate"},
        {{"send"}, 2, "Arguments attendus : send GROUPE [TEXTE]"},
        {{"history", "g", "--out", "x"}, 2, "--out ne s'applique pas à « history »"},
        {{"whoami"}, 1, "Non connecté"},
    };
    for (const auto& c : cases) {
        // Nobody has registered in the profile "vide", which is what makes whoami fail.
        const Outcome outcome = cli("vide", c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
    }
    // Asking for help succeeds even though the arguments fetch needs are missing.
    const Outcome help = cli("vide", {"fetch", "--help"});
    EXPECT_EQ(help.status, 0);
}

} // namespace

// Reply, edit, delete for everyone, reactions and mentions between two profiles:
// each sees the other's acts, and what the author alone may do is refused to
// the other before anything is sent.
TEST_F(CliTest, RepliesEditsDeletionsReactionsAndMentionsReachTheOtherProfile) {
    enterTheDemoGroup();
    const Outcome sent =
        cli("awa", {"send", "Salle commune", "Réunion à 10h", "--mention", "@bob"});
    ASSERT_EQ(sent.status, 0) << sent.errors;
    const std::string first = sent.lines.at(0)["id"];
    const QString firstId = QString::fromStdString(first);
    const Outcome me = cli("bob", {"whoami"});
    ASSERT_EQ(sent.lines[0]["plain"]["mentions"].size(), 1u);
    // The name "@bob" typed by Awa is sent as Bob's user id, the one his own profile reports.
    EXPECT_EQ(sent.lines[0]["plain"]["mentions"][0], me.lines.at(0)["id"]);

    const Outcome replied = cli("bob", {"reply", "Salle commune", firstId, "J'y serai"});
    ASSERT_EQ(replied.status, 0) << replied.errors;
    // The reply carries its own copy of the quoted text, taken before the edit further down.
    EXPECT_EQ(replied.lines.at(0)["plain"]["replyTo"]["excerpt"], "Réunion à 10h");
    ASSERT_EQ(cli("bob", {"react", "Salle commune", firstId, "👍"}).status, 0);

    // What only the author may do is refused to another member, in words.
    const Outcome notHers = cli("bob", {"edit", "Salle commune", firstId, "à moi"});
    EXPECT_NE(notHers.status, 0);
    EXPECT_NE(notHers.errors.find("Seuls ses propres messages"), std::string::npos)
        << notHers.errors;
    // Two emojis in one text: a reaction is checked as a single emoji, not merely as a text
    // without letters.
    const Outcome notOne = cli("bob", {"react", "Salle commune", firstId, "👍👍"});
    EXPECT_NE(notOne.errors.find("Une réaction est un seul emoji"), std::string::npos);

    ASSERT_EQ(cli("awa", {"edit", "Salle commune", firstId, "Réunion à 11h"}).status, 0);
    Outcome history = cli("bob", {"history", "Salle commune"});
    // Two lines, the message and the reply: an edit or a reaction changes its target and adds no
    // entry of its own.
    ASSERT_EQ(history.lines.size(), 2u) << history.errors;
    EXPECT_EQ(history.lines[0]["plain"]["text"], "Réunion à 11h");
    EXPECT_EQ(history.lines[0]["edited"], true);
    EXPECT_EQ(history.lines[0]["reactions"].at(0)["emoji"], "👍");
    // The edit kept the message's id, so the reply still points to it.
    EXPECT_EQ(history.lines[1]["plain"]["replyTo"]["id"], first);

    const Outcome awaSees = cli("awa", {"history", "Salle commune"});
    ASSERT_EQ(awaSees.lines.size(), 2u) << awaSees.errors;
    // The reaction travelled the other way too, and is shown under Bob's display name, not his
    // username.
    EXPECT_EQ(awaSees.lines[0]["reactions"].at(0)["userName"], "Nom de bob");
    ASSERT_EQ(cli("awa", {"delete", "Salle commune", firstId}).status, 0);
    history = cli("bob", {"history", "Salle commune"});
    // Still two lines: a deleted message keeps its place, with a fixed text instead of its own,
    // and loses its reactions.
    ASSERT_EQ(history.lines.size(), 2u) << history.errors;
    EXPECT_EQ(history.lines[0]["deleted"], true);
    EXPECT_EQ(history.lines[0]["plain"]["text"], "Message supprimé par son auteur.");
    EXPECT_FALSE(history.lines[0].contains("reactions"));
    // The author is refused as well: once deleted, the message accepts no further act, even from
    // the profile that sent it.
    const Outcome again = cli("awa", {"react", "Salle commune", firstId, "🎉"});
    EXPECT_NE(again.errors.find("supprimé par son auteur"), std::string::npos) << again.errors;
}

// A community's administrator pages through its audit log; the whole log is the
// super administrator's alone.
TEST_F(CliTest, ACommunityAdministratorReadsItsAuditLogPageByPage) {
    enterTheDemoGroup();
    // The admin signs in a second time, directly through the API and as a new device with fresh
    // keys. The test needs a token of its own to look up the community's id, which the command
    // below takes as an argument.
    const auto keys = tw::crypto::generateDeviceKeys();
    const Response signedIn = call(
        "POST", "/v1/auth/login",
        tw::Json{{"username", "demo.admin"},
                 {"password", server->demo()->adminPassword},
                 {"device", {{"name", "PC"}, {"signPk", keys.signPk}, {"boxPk", keys.boxPk}}}});
    // A failed sign-in gives an empty token here, and the test then stops at the check on the
    // communities.
    const std::string token = signedIn.body.value("token", "");
    const tw::Json home = call("GET", "/v1/home", std::nullopt, token).body;
    ASSERT_FALSE(home["communities"].empty()) << home.dump();
    const QString community =
        QString::fromStdString(home["communities"][0]["id"].get<std::string>());

    const Outcome first =
        cli("admin", {"admin", "audit", "--community", community, "--limit", "1"});
    ASSERT_EQ(first.status, 0) << first.errors;
    // One entry, as the limit asks, and a closing line which says that older ones remain and
    // carries the position to go on from.
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0]["action"], "join_approved");
    // Newest first: enterTheDemoGroup accepted bob last.
    EXPECT_EQ(first.lines[0]["targetUsername"], "bob");
    EXPECT_EQ(first.lines[1]["event"], "more");
    // The position from the first page is given back as it came. The entry it stands for is not
    // repeated, so the second page starts with awa's approval.
    const Outcome second =
        cli("admin", {"admin", "audit", "--community", community, "--limit", "1", "--before",
                      QString::number(first.lines[1]["before"].get<long long>())});
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.lines.at(0)["targetUsername"], "awa");

    // Without a community the command asks for the whole log, which this administrator may not
    // read.
    const Outcome whole = cli("admin", {"admin", "audit"});
    EXPECT_EQ(whole.status, 1);
    EXPECT_NE(whole.errors.find("Réservé au super-administrateur."), std::string::npos)
        << whole.errors;
}
