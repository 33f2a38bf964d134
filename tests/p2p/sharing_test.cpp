// Documents and shares of history between signed-in devices, end to end.

#include "crypto/encoding.h"
#include "crypto/time_stamp.h"
#include "p2p/sharing.h"
#include "transfer_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tw::test;
using tw::Json;
using tw::p2p::Sharing;

namespace {

// Keeps documents in memory instead of writing them, so a test can see the exact bytes, name and
// media type that a download passes on after its checks.
class RecordingSaver final : public tw::p2p::DocumentSaver {
public:
    QCoro::Task<void> save(QByteArray bytes, QString name, QString mediaType) override {
        saved.push_back({std::move(bytes), std::move(name), std::move(mediaType)});
        co_return;
    }
    struct Saved {
        QByteArray bytes;
        QString name;
        QString mediaType;
    };
    std::vector<Saved> saved;
};

class SharingTest : public TransferTest {
protected:
    // One saver serves each Sharing made in a test, so saved accumulates over successive
    // downloads, whichever device made them.
    std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();

    // Returns a temporary that lives until the end of the calling statement. Run its task inside
    // that same statement, as the tests do: a task kept for later could outlive the Sharing it
    // works on.
    Sharing sharingOf(TransferDevice& d) { return Sharing(d.client(), *d.transfer, saver); }

    // The message of this kind that the device has received in the group.
    static tw::storage::LocalMessage receivedOfKind(TransferDevice& d, const std::string& group,
                                                    const std::string& kind) {
        // Overwritten at each match, so the last message of that kind in the store's order wins.
        // If none arrives in time, the test is marked failed and a default message comes back,
        // which lets the caller carry on without reading an empty optional.
        std::optional<tw::storage::LocalMessage> found;
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& m : run(d.client().messages(group))) {
                if (m.plain.type() == kind) {
                    found = m;
                }
            }
            return found.has_value();
        }));
        return found.value_or(tw::storage::LocalMessage{});
    }
};

// Gives an empty string for a payload that is not text, so a comparison fails cleanly instead of
// dereferencing nothing.
std::string textOf(const tw::storage::LocalMessage& m) {
    const auto text = m.plain.as<tw::crypto::TextPayload>();
    return text ? text->text : "";
}

} // namespace

TEST(SafeFileName, KeepsABaseNameAndNothingDangerous) {
    // Each pair is a proposed name and the expected result. "../../.bashrc" keeps its last
    // component, then loses the leading dot; ".." leaves nothing and falls back to "document";
    // "CON.txt" gets a prefix because Windows reserves that name even with an extension. U+202E
    // reverses the display of what follows and can disguise an extension, so it becomes an
    // underscore, while accented letters stay.
    const std::pair<const char*, const char*> cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"../../.bashrc", "bashrc"},
        {"C:\\Windows\\system32\\evil.dll", "evil.dll"},
        {"/etc/passwd", "passwd"},
        {"..", "document"},
        {"", "document"},
        {"facture\n2026.pdf", "facture_2026.pdf"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"CON.txt", "_CON.txt"},
        {"nul", "_nul"},
        {"devis. ", "devis"},
        {"bilan\u202Efdp.exe", "bilan_fdp.exe"},
        {"Procès-verbal été.odt", "Procès-verbal été.odt"},
    };
    for (const auto& [proposed, expected] : cases) {
        EXPECT_EQ(tw::p2p::safeFileName(QString::fromUtf8(proposed)).toStdString(), expected)
            << proposed;
    }
}

// A name another device chose, in a folder where a link was planted under it:
// nothing is written through the link, wherever it leads.
TEST(WriteDocument, NeverFollowsALinkAtTheChosenName) {
    QTemporaryDir folder;
    const QString autostart = folder.filePath("autostart");
    // The target's folder must really exist: otherwise a write through the dangling link would
    // fail by itself and the test would prove nothing.
    ASSERT_TRUE(QDir().mkpath(autostart));
    const QString existing = folder.filePath("existant.txt");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("avant");
    file.close();
    // One link leads to a file that does not exist yet, the other to one with content, so both
    // creating and overwriting through a link are covered.
    const std::pair<QString, QString> links[] = {
        {folder.filePath("facture.pdf"), autostart + "/facture.desktop"}, // dangling
        {folder.filePath("lien.txt"), existing},
    };
    for (const auto& [link, target] : links) {
        ASSERT_TRUE(QFile::link(target, link));
        try {
            tw::p2p::writeDocument(link, "[Desktop Entry]");
            // Reached only if writeDocument returned normally; the refusal has to come as an
            // exception.
            ADD_FAILURE() << "written through " << link.toStdString();
        } catch (const tw::Error& e) {
            // The message names the link the user chose, not the file it points to.
            EXPECT_EQ(std::string(e.what()), "« " + QFileInfo(link).fileName().toStdString() +
                                                 " » est un lien : choisis un autre nom.");
        }
    }
    // The exception alone is not enough: these checks show that neither target was created or
    // changed before the refusal.
    EXPECT_FALSE(QFile::exists(autostart + "/facture.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "avant");
    file.close();

    tw::p2p::writeDocument(existing, "après"); // an ordinary file is replaced whole
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "après");
}

// Only an ordinary file may be offered: reading a pipe or a device may never end.
TEST(WhyNotOfferable, OnlyOrdinaryFiles) {
    QTemporaryDir folder;
    const QString fifo = folder.filePath("tube");
    // Nothing ever opens this pipe for writing, so code that simply opened it for reading would
    // block here instead of returning a reason.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QFile plain(folder.filePath("devis.pdf"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link(plain.fileName(), folder.filePath("raccourci.pdf")));
    // nullopt means the path may be offered. The empty devis.pdf passes, so size plays no part
    // here, and a folder gets a different reason from a pipe or a device. Messages quote only the
    // last component of the path.
    const std::pair<QString, std::optional<std::string>> cases[] = {
        {plain.fileName(), std::nullopt},
        {folder.filePath("raccourci.pdf"), std::nullopt}, // a link to a file offers the file
        {fifo, "« tube » n'est pas un fichier ordinaire : seuls des fichiers s'envoient."},
        {"/dev/zero", "« zero » n'est pas un fichier ordinaire : seuls des fichiers s'envoient."},
        {folder.path(), "« " + QFileInfo(folder.path()).fileName().toStdString() +
                            " » est un dossier : seuls des fichiers s'envoient."},
        {folder.filePath("absent.pdf"), "« absent.pdf » n'existe pas."},
    };
    for (const auto& [path, why] : cases) {
        EXPECT_EQ(tw::p2p::whyNotOfferable(path), why) << path.toStdString();
    }
}

TEST_F(SharingTest, ADocumentIsOfferedDownloadedCheckedAndSavedUnderASafeName) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    QTemporaryDir folder;
    QFile file(folder.filePath("Procès-verbal.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'p'));
    file.close();

    // offerDocument returns the sender's own copy of the announcement, so its fields can be
    // checked without waiting for the server to deliver anything to Bob.
    const auto echo = run(sharingOf(awa).offerDocument(group, file.fileName()));
    const auto announced = echo.plain.as<tw::crypto::FilePayload>();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->name, "Procès-verbal.txt");
    EXPECT_EQ(announced->size, 100000);
    EXPECT_EQ(announced->mime, "text/plain");
    EXPECT_EQ(announced->sha256, tw::crypto::sha256Hex(QByteArray(100000, 'p')));
    // The announced fileId is the key under which the transfer holds the content; without a
    // matching offer, Bob's download would have nothing to fetch.
    EXPECT_TRUE(awa.transfer->hasOffer(announced->fileId));

    std::vector<double> progress;
    run(sharingOf(bob).downloadDocument(receivedOfKind(bob, group, "file"), group,
                                        [&](double p) { progress.push_back(p); }));
    ASSERT_EQ(saver->saved.size(), 1u);
    EXPECT_EQ(saver->saved[0].bytes, QByteArray(100000, 'p'));
    EXPECT_EQ(saver->saved[0].name, "Procès-verbal.txt");
    EXPECT_EQ(saver->saved[0].mediaType, "text/plain");
    EXPECT_EQ(progress.back(), 1.0);

    // A hostile name and an announced digest that does not match: nothing is saved.
    const std::string key = tw::net::ServerClient::randomKey();
    const QByteArray content("contenu");
    // Offered directly on the transfer, bypassing offerDocument, so the announcement can carry a
    // name that a local file would never produce. The offer is in place before the message is
    // sent, so Bob can fetch as soon as he reads it.
    awa.transfer->offer("f-1", group, content, key);
    tw::crypto::FilePayload hostile{"f-1",
                                    "../../.config/autostart/x.desktop",
                                    content.size(),
                                    "",
                                    tw::crypto::sha256Hex(content),
                                    key,
                                    tw::nowIsoTime()};
    run(awa.client().send(group, hostile));
    auto message = receivedOfKind(bob, group, "file");
    run(sharingOf(bob).downloadDocument(message, group));
    EXPECT_EQ(saver->saved.back().name, "x.desktop");
    EXPECT_EQ(saver->saved.back().mediaType, "application/octet-stream");

    hostile.fileId = "f-2";
    hostile.sha256 = std::string(64, '0');
    awa.transfer->offer("f-2", group, content, key);
    run(awa.client().send(group, hostile));
    // Earlier file messages already satisfy receivedOfKind, so it is repeated until the newest one
    // carries f-2.
    ASSERT_TRUE(waitUntil([&] {
        message = receivedOfKind(bob, group, "file");
        return message.plain.as<tw::crypto::FilePayload>()->fileId == "f-2";
    }));
    EXPECT_EQ(failureOf(sharingOf(bob).downloadDocument(message, group)),
              "Empreinte différente : document altéré, refusé");
    // Still two: the first document and x.desktop. The refused content never reached the saver.
    EXPECT_EQ(saver->saved.size(), 2u);
}

TEST_F(SharingTest, ATooLargeDocumentIsRefusedBeforeAnythingIsRead) {
    auto awa = signedIn("awa");
    QTemporaryDir folder;
    QFile file(folder.filePath("énorme.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(file.resize(tw::p2p::kMaxDocumentBytes + 1)); // sparse: nothing written
    file.close();
    // No group called "grp" was created, so getting the size error shows that this check comes
    // before any work that needs the group.
    EXPECT_EQ(failureOf(sharingOf(awa).offerDocument("grp", file.fileName())),
              "500 Mo maximum par document");
}

TEST_F(SharingTest, AHistoryShareReachesOnlyItsMemberAndNeverRewritesWhatWasReceived) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const std::string group = groupOf(awa, {&bob, &carol});
    run(awa.client().send(group, tw::crypto::TextPayload{"avant", tw::nowIsoTime()}));
    const auto received =
        run(bob.client().send(group, tw::crypto::TextPayload{"de Bob", tw::nowIsoTime()}));
    // Awa's list is the basis of the crafted share, so it must be complete first. Carol must also
    // hold both messages before importing: otherwise the rewritten record would be new to her and
    // the test would not exercise a conflict.
    ASSERT_TRUE(waitUntil([&] { return run(awa.client().messages(group)).size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return run(carol.client().messages(group)).size() == 2; }));

    // Carol's copy of Bob's message is hers; a share must not rewrite it.
    std::vector<tw::storage::LocalMessage> crafted = run(awa.client().messages(group));
    for (auto& record : crafted) {
        // Same id, different text: this is the record that would replace Bob's words if the import
        // overwrote by id.
        if (record.id == received.id) {
            record.plain = tw::crypto::TextPayload{"réécrit", tw::nowIsoTime()};
        }
    }
    crafted.push_back(tw::storage::LocalMessage{
        "ancien", group, awa.userId(), "Nom de awa", awa.deviceId(), true,
        tw::crypto::TextPayload{"ancien", "x"}, "2026-01-01T00:00:00.000Z"});
    Json records = Json::array();
    for (const auto& r : crafted) {
        records.push_back(r.toJson());
    }
    // Serialised once, and the same bytes feed the offer, the digest and the announced size, so
    // the share passes its integrity check and only the import rules are under test.
    const QByteArray content = QByteArray::fromStdString(tw::json::dump(records));
    const std::string key = tw::net::ServerClient::randomKey();
    // The last argument restricts the offer to Carol; the document offers above leave it out. The
    // send options below address the announcement to her as well.
    awa.transfer->offer("h-1", group, content, key, carol.userId());
    tw::net::SendOptions toCarol;
    toCarol.kind = "history";
    toCarol.toUserId = carol.userId();
    run(awa.client().send(group,
                          tw::crypto::HistoryPayload{"h-1", "", "", 3, key,
                                                     tw::crypto::sha256Hex(content), content.size(),
                                                     tw::nowIsoTime()},
                          toCarol));
    const auto share = receivedOfKind(carol, group, "history");
    // Three records are shared: the two messages Carol already has are skipped by id, and the one
    // left is counted.
    EXPECT_EQ(run(sharingOf(carol).importSharedHistory(share, group)), 1u); // only "ancien"
    for (const auto& m : run(carol.client().messages(group))) {
        if (m.id == received.id) {
            EXPECT_EQ(textOf(m), "de Bob");
            // The flag matters as much as the text: a message received directly must not turn into
            // a shared one because a share also contained it.
            EXPECT_FALSE(m.shared);
        }
        if (m.id == "ancien") {
            // What came through a share is marked as such and never counts as Carol's own.
            EXPECT_TRUE(m.shared);
            EXPECT_FALSE(m.mine);
        }
    }
    // Bob, another member, is refused the share.
    EXPECT_EQ(failureOf(bob.transfer->fetch("h-1", group, awa.deviceId(), key)),
              "Document plus disponible sur cet appareil");
}

TEST_F(SharingTest, SharingHistoryOffersTheLastNinetyDaysToOneMember) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    run(awa.client().send(group, tw::crypto::TextPayload{"un", tw::nowIsoTime()}));
    run(awa.client().send(group, tw::crypto::TextPayload{"deux", tw::nowIsoTime()}));
    // Older than the window, and a share inside the history: both left out.
    run(awa.client().importHistory(
        group, {tw::storage::LocalMessage{"vieux", group, bob.userId(), "Bob", bob.deviceId(),
                                          false, tw::crypto::TextPayload{"vieux", "x"},
                                          "2020-01-01T00:00:00.000Z"}}));
    // Awa holds three messages, but the one from 2020 is too old, so two are offered; the
    // announcement's count must agree.
    EXPECT_EQ(run(sharingOf(awa).shareHistoryWith(group, bob.userId())), 2u);
    const auto share = receivedOfKind(bob, group, "history");
    const auto payload = share.plain.as<tw::crypto::HistoryPayload>();
    EXPECT_EQ(payload->count, 2);
    EXPECT_FALSE(payload->from.empty());
    // The three are "un", "deux" and "vieux".
    EXPECT_TRUE(run(awa.client().messages(group)).size() == 3); // no copy of the announcement
    EXPECT_EQ(run(sharingOf(bob).importSharedHistory(share, group)), 0u); // Bob has them already
}
