// Documents and shares of history between signed-in devices, end to end.

#include "common/scratch_mount.h"
#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "p2p/sharing.h"
#include "p2p/transfer_protocol.h"
#include "transfer_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using tw::Json;
using tw::p2p::Sharing;

namespace {

class RecordingSaver final : public tw::p2p::DocumentSaver {
public:
    QCoro::Task<void> save(QString checked, QString name, QString mediaType) override {
        saved.push_back({bytesOf(checked), std::move(name), std::move(mediaType)});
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

QString writtenFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

std::string failureOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const tw::Error& e) {
        return e.what();
    }
    return "(no failure)";
}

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
TEST(SaveDocumentFile, NeverFollowsALinkAtTheChosenName) {
    QTemporaryDir folder;
    const QString autostart = folder.filePath("autostart");
    ASSERT_TRUE(QDir().mkpath(autostart));
    const QString existing = writtenFile(folder.filePath("existant.txt"), "avant");
    const QString checked = writtenFile(folder.filePath("vérifié.part"), "[Desktop Entry]");
    const std::pair<QString, QString> links[] = {
        {folder.filePath("facture.pdf"), autostart + "/facture.desktop"}, // dangling
        {folder.filePath("lien.txt"), existing},
    };
    for (const auto& [link, target] : links) {
        ASSERT_TRUE(QFile::link(target, link));
        try {
            tw::p2p::saveDocumentFile(checked, link);
            ADD_FAILURE() << "written through " << link.toStdString();
        } catch (const tw::Error& e) {
            EXPECT_EQ(std::string(e.what()), "« " + QFileInfo(link).fileName().toStdString() +
                                                 " » est un lien : choisis un autre nom.");
        }
    }
    EXPECT_FALSE(QFile::exists(autostart + "/facture.desktop"));
    EXPECT_EQ(bytesOf(existing), "avant");
    EXPECT_EQ(bytesOf(checked), "[Desktop Entry]");
}

// The checked file is moved when it can be, copied to another volume, and an
// ordinary file at the chosen name is replaced whole; a folder that cannot be
// written keeps nothing and says which folder, and the checked file stays.
TEST(SaveDocumentFile, MovesOrCopiesWholeAndSaysWhichFolderRefuses) {
    QTemporaryDir folder;
    const QString existing = writtenFile(folder.filePath("existant.txt"), "avant");
    QString checked = writtenFile(folder.filePath("a.part"), "après");
    ASSERT_TRUE(QFile::setPermissions(checked, QFile::ReadOwner | QFile::WriteOwner));
    tw::p2p::saveDocumentFile(checked, existing);
    EXPECT_EQ(bytesOf(existing), "après");
    EXPECT_FALSE(QFile::exists(checked)) << "moved, not copied";
    EXPECT_TRUE(QFileInfo(existing).permissions() & QFile::ReadGroup) << "no longer 0600";

    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tw-save-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    checked = writtenFile(folder.filePath("b.part"), QByteArray(3 * 1024 * 1024 + 5, 'c'));
    tw::p2p::saveDocumentFile(checked, elsewhere.filePath("copie.bin"));
    EXPECT_EQ(bytesOf(elsewhere.filePath("copie.bin")), QByteArray(3 * 1024 * 1024 + 5, 'c'));

    const ScratchMount locked(1024 * 1024, true);
    if (!locked.isMounted()) {
        GTEST_SKIP() << "a read-only folder needs a mount of the test's own";
    }
    checked = writtenFile(folder.filePath("c.part"), "contenu");
    EXPECT_EQ(
        failureOfCall([&] { tw::p2p::saveDocumentFile(checked, locked.filePath("doc.txt")); }),
        "Impossible d'enregistrer le document dans « " + locked.path().toStdString() +
            " » : dossier en lecture seule ou interdit.");
    EXPECT_EQ(bytesOf(checked), "contenu");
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

namespace {

// A document Awa offers from a file of `size` bytes, announced to the group.
struct OfferedDocument {
    QString path;
    QByteArray content;
    tw::storage::LocalMessage announced;
};

} // namespace

class ResumeTest : public SharingTest {
protected:
    OfferedDocument offered(TransferDevice& from, const std::string& group, qsizetype size) {
        OfferedDocument d;
        d.content = QByteArray(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            d.content[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
        }
        d.path = writtenFile(files.filePath(QString::number(++m_documents) + ".bin"), d.content);
        d.announced = run(sharingOf(from).offerDocument(group, d.path));
        return d;
    }
    // The same offer again, from a new transfer on the same device: the sender restarted.
    void restart(TransferDevice& sender, const OfferedDocument& d, const std::string& group) {
        sender.transfer = std::make_unique<tw::p2p::PeerTransfer>(sender.client(), rtc);
        const auto file = d.announced.plain.as<tw::crypto::FilePayload>();
        run(sender.transfer->offerFile(file->fileId, group, tw::p2p::describeFile(d.path),
                                       file->key));
    }
    // Bob's copy of the announcement.
    tw::storage::LocalMessage receivedCopy(TransferDevice& d, const std::string& group,
                                           const OfferedDocument& offer) {
        std::optional<tw::storage::LocalMessage> found;
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& m : run(d.client().messages(group))) {
                if (m.id == offer.announced.id) {
                    found = m;
                }
            }
            return found.has_value();
        }));
        return found.value_or(tw::storage::LocalMessage{});
    }
    QString partialOf(TransferDevice& d, const std::string& group, const OfferedDocument& offer) {
        const auto file = offer.announced.plain.as<tw::crypto::FilePayload>();
        return d.transfer->partialDownloads().pathOf(group, file->fileId,
                                                     offer.announced.senderDeviceId);
    }
    static tw::p2p::TransferTimings quickToGiveUp() {
        tw::p2p::TransferTimings timings;
        timings.fetchSilenceMs = 3000;
        return timings;
    }

    QTemporaryDir files;
    QTemporaryDir partials;

private:
    int m_documents = 0;
};

// The sender is cut off halfway: the partial file keeps what came, and once the
// sender is back the download asks only for the rest; the saved document is
// the original, and no partial file is left.
TEST_F(ResumeTest, ADownloadCutHalfwayResumesWhereItStopped) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob", quickToGiveUp());
    bob.transfer->setPartialDownloads(tw::storage::PartialDownloads(partials.path()));
    const std::string group = groupOf(awa, {&bob});
    const OfferedDocument doc = offered(awa, group, 12 * 1024 * 1024 + 3);
    const auto message = receivedCopy(bob, group, doc);

    double reached = 0;
    const std::string cut =
        failureOf(sharingOf(bob).downloadDocument(message, group, [&](double p) {
            reached = p;
            if (p >= 0.5 && awa.transfer) {
                awa.transfer.reset(); // the sender's program ends
            }
        }));
    EXPECT_EQ(cut, "L'appareil qui partage ce document ne répond pas (hors ligne ou réseau "
                   "bloquant).");
    EXPECT_TRUE(saver->saved.empty());
    const qint64 kept = QFileInfo(partialOf(bob, group, doc)).size();
    EXPECT_GE(kept, doc.content.size() / 2 - tw::p2p::kChunkSize);
    EXPECT_LT(reached, 1.0);
    EXPECT_EQ(QFileInfo(partialOf(bob, group, doc)).permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions())
        << "the user's alone";

    // Nothing of the document is anywhere on Bob's side but in its partial file.
    const QByteArray sample = doc.content.mid(4096, 4096);
    QStringList holding;
    for (const QString& root : {bob.device->folder.path(), partials.path()}) {
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            if (bytesOf(file).contains(sample)) {
                holding << file;
            }
        }
    }
    EXPECT_EQ(holding, QStringList{partialOf(bob, group, doc)});

    restart(awa, doc, group);
    std::vector<double> progress;
    run(sharingOf(bob).downloadDocument(message, group, [&](double p) { progress.push_back(p); }));
    ASSERT_EQ(saver->saved.size(), 1u);
    EXPECT_EQ(saver->saved[0].bytes, doc.content);
    const auto chunks = tw::p2p::chunkCount(doc.content.size());
    EXPECT_EQ(progress.size(), chunks - static_cast<std::uint64_t>(kept / tw::p2p::kChunkSize));
    EXPECT_FALSE(QFile::exists(partialOf(bob, group, doc)));
}

// A partial file changed on the disk between two attempts fails the digest: the
// download starts over once and succeeds; one cut in the middle of a chunk
// resumes from that chunk; a sender whose file never matches the announced
// digest fails it twice, and the partial file goes.
TEST_F(ResumeTest, APartialFileAlteredOnTheDiskIsFetchedAgainOnce) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    bob.transfer->setPartialDownloads(tw::storage::PartialDownloads(partials.path()));
    const std::string group = groupOf(awa, {&bob});
    const OfferedDocument doc = offered(awa, group, 5 * tw::p2p::kChunkSize + 9);
    const auto message = receivedCopy(bob, group, doc);
    const QString partial = partialOf(bob, group, doc);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(partial).absolutePath()));
    QByteArray altered = doc.content.left(3 * tw::p2p::kChunkSize);
    altered[100] = static_cast<char>(altered[100] ^ 1);
    writtenFile(partial, altered);

    run(sharingOf(bob).downloadDocument(message, group));
    ASSERT_EQ(saver->saved.size(), 1u);
    EXPECT_EQ(saver->saved[0].bytes, doc.content);

    // Cut short in the middle of a chunk (a crash, a full disk): that chunk comes again.
    writtenFile(partial, doc.content.left(2 * tw::p2p::kChunkSize + 1000));
    run(sharingOf(bob).downloadDocument(message, group));
    ASSERT_EQ(saver->saved.size(), 2u);
    EXPECT_EQ(saver->saved[1].bytes, doc.content);
    saver->saved.pop_back();

    // Awa's file changes under the same time stamp and size: served, never matching.
    QByteArray other = doc.content;
    other[4 * tw::p2p::kChunkSize + 3] = static_cast<char>(other[4 * tw::p2p::kChunkSize + 3] ^ 1);
    const QDateTime stamp = QFileInfo(doc.path).lastModified();
    writtenFile(doc.path, other);
    QFile touched(doc.path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(stamp, QFileDevice::FileModificationTime));
    touched.close();
    writtenFile(partial, doc.content.left(2 * tw::p2p::kChunkSize));
    EXPECT_EQ(failureOf(sharingOf(bob).downloadDocument(message, group)),
              "Empreinte différente : document altéré, refusé");
    EXPECT_EQ(saver->saved.size(), 1u);
    EXPECT_FALSE(QFile::exists(partial));
}

// A disk that fills during the download says so and names the folder; what was
// written stays for a retry. A second download of the same document while one
// runs is refused with a sentence.
TEST_F(ResumeTest, AFullDiskAndASecondDownloadAtOnceAreSaidInWords) {
    const ScratchMount small(2 * 1024 * 1024);
    if (!small.isMounted()) {
        GTEST_SKIP() << "a full disk needs a mount of the test's own";
    }
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    bob.transfer->setPartialDownloads(tw::storage::PartialDownloads(small.path()));
    const std::string group = groupOf(awa, {&bob});
    const OfferedDocument doc = offered(awa, group, 5 * 1024 * 1024);
    const auto message = receivedCopy(bob, group, doc);

    bool started = false;
    auto first = sharingOf(bob).downloadDocument(message, group, [&](double) { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started; }, 10000));
    EXPECT_EQ(failureOf(sharingOf(bob).downloadDocument(message, group)),
              "Ce document est déjà en cours de téléchargement sur cet ordinateur.");
    const QString folder = QFileInfo(partialOf(bob, group, doc)).absolutePath();
    EXPECT_EQ(failureOf(std::move(first)),
              "Plus de place sur le disque pour « " + folder.toStdString() +
                  " » : libère de la place, puis reprends le téléchargement.");
    EXPECT_GT(QFileInfo(partialOf(bob, group, doc)).size(), 1024 * 1024);
    EXPECT_TRUE(saver->saved.empty());
}

// Offers written down in the user's history are offered again by the next
// transfer of that user (the program restarted), with the same id and key; a
// serve that finds the file changed ends the offer for good, a touched one is
// described anew; withdrawing forgets them all.
TEST_F(ResumeTest, KeptOffersOutliveTheTransferUntilWithdrawn) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    const auto store = awa.device->holder->store();
    awa.transfer->keepOffersIn(store);
    const OfferedDocument first = offered(awa, group, 2 * tw::p2p::kChunkSize + 1);
    const OfferedDocument second = offered(awa, group, 1000);
    ASSERT_EQ(run(store->keptOffers()).size(), 2u);

    const auto again = [&] {
        awa.transfer = std::make_unique<tw::p2p::PeerTransfer>(awa.client(), rtc);
        awa.transfer->keepOffersIn(store);
        return run(awa.transfer->restoreKeptOffers());
    };
    EXPECT_EQ(again(), 2u);
    EXPECT_EQ(awa.transfer->servedDocumentCount(), 2u);
    run(sharingOf(bob).downloadDocument(receivedCopy(bob, group, first), group));
    ASSERT_EQ(saver->saved.size(), 1u);
    EXPECT_EQ(saver->saved[0].bytes, first.content);

    // Touched: served, and kept with its new time, so it shows as served again.
    QFile touched(first.path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-5),
                                    QFileDevice::FileModificationTime));
    touched.close();
    const auto id = [](const OfferedDocument& d) {
        return d.announced.plain.as<tw::crypto::FilePayload>()->fileId;
    };
    EXPECT_FALSE(awa.transfer->isServed(id(first)));
    run(sharingOf(bob).downloadDocument(receivedCopy(bob, group, first), group));
    EXPECT_TRUE(awa.transfer->isServed(id(first)));

    // Changed: refused, and gone from the kept offers.
    writtenFile(second.path, QByteArray(1000, 'x'));
    EXPECT_EQ(failureOf(sharingOf(bob).downloadDocument(receivedCopy(bob, group, second), group)),
              "Document plus disponible sur cet appareil");
    EXPECT_FALSE(awa.transfer->hasOffer(id(second)));
    EXPECT_EQ(again(), 1u);
    EXPECT_TRUE(awa.transfer->isServed(id(first)));

    // Gone from the disk: shown as no longer served, kept in case it comes back.
    ASSERT_TRUE(QFile::rename(first.path, first.path + ".ailleurs"));
    EXPECT_FALSE(awa.transfer->isServed(id(first)));
    EXPECT_EQ(awa.transfer->servedDocumentCount(), 0u);
    EXPECT_EQ(again(), 1u);
    ASSERT_TRUE(QFile::rename(first.path + ".ailleurs", first.path));
    EXPECT_TRUE(awa.transfer->isServed(id(first)));

    run(awa.transfer->withdrawDocuments());
    EXPECT_FALSE(awa.transfer->hasOffer(id(first)));
    EXPECT_EQ(again(), 0u);
}
