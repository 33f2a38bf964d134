// Two PeerTransfers, each with its own signed-in ServerClient, signalling through
// the reference server and moving bytes over real WebRTC data channels.

#include "common/real_services.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "p2p/transfer_protocol.h"
#include "transfer_fixture.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tw::test;
using tw::p2p::PeerTransfer;

namespace {

QByteArray patterned(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

} // namespace

TEST_F(TransferTest, ContentOfEverySizeArrivesWhole) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    for (const qsizetype size :
         {qsizetype(0), qsizetype(49152), qsizetype(49153), qsizetype(10 * 1024 * 1024)}) {
        const std::string id = tw::crypto::newMessageId();
        const std::string key = tw::net::ServerClient::randomKey();
        const QByteArray content = patterned(size);
        awa.transfer->offer(id, group, content, key);
        std::vector<double> progress;
        const QByteArray fetched = run(bob.transfer->fetch(
            id, group, awa.deviceId(), key, [&](double p) { progress.push_back(p); }));
        EXPECT_EQ(fetched.size(), size);
        EXPECT_EQ(tw::crypto::sha256Hex(fetched), tw::crypto::sha256Hex(content)) << size;
        EXPECT_EQ(progress.size(), tw::p2p::chunkCount(size)) << size;
        if (!progress.empty()) {
            EXPECT_EQ(progress.back(), 1.0);
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        }
        EXPECT_FALSE(bob.transfer->hasIncoming(id));
    }
}

namespace {

// A sender of the test's own, on the real adapter, answering requests sent to its
// device: it can put a chunk under the wrong index, or pause between chunks.
class ManualSender : public QObject {
public:
    ManualSender(tw::net::ServerClient& client, tw::p2p::PeerConnectionFactory& rtc,
                 QByteArray content, QByteArray key)
        : m_client(client)
        , m_rtc(rtc)
        , m_content(std::move(content))
        , m_key(std::move(key)) {
        client.on(this, [this](const tw::net::ClientEvent& event) {
            if (const auto* signal = std::get_if<tw::net::SignalEvent>(&event)) {
                onSignal(*signal);
            }
        });
    }

    bool swapFirstTwo = false;
    int pauseMs = 0;
    bool finished = false;
    // The header it answers with, given the request's `from` (a sender that
    // resumes, by default); and the chunk it starts at, given that `from`.
    std::function<tw::Json(std::uint64_t from, std::uint64_t chunks)> header =
        [this](std::uint64_t from, std::uint64_t chunks) {
            return tw::p2p::transferHeader(chunks, m_content.size(), from);
        };
    std::function<std::uint64_t(std::uint64_t from)> startAt = [](std::uint64_t from) {
        return from;
    };
    std::vector<std::uint64_t> asked; // the `from` of every request

private:
    void onSignal(const tw::net::SignalEvent& signal) {
        const std::string kind = signal.payload.value("kind", "");
        const std::string id = signal.payload.value("id", "");
        if (kind == "request") {
            asked.push_back(tw::p2p::requestedFrom(signal.payload));
            serve(signal, id);
        } else if (kind == "answer" && m_connection) {
            run(m_connection->setRemoteDescription(signal.payload["sdp"]));
        } else if (kind == "ice" && m_connection) {
            m_connection->addRemoteCandidate(signal.payload["candidate"]);
        }
    }

    void serve(const tw::net::SignalEvent& signal, const std::string& id) {
        m_connection = m_rtc.create({});
        const std::string to = signal.fromDeviceId;
        const std::string group = signal.groupId;
        QObject::connect(m_connection.get(), &tw::p2p::PeerConnection::localCandidate, this,
                         [this, to, group, id](const tw::Json& c) {
                             m_client.sendSignal(to, group, tw::p2p::iceSignal(id, "sender", c));
                         });
        tw::p2p::DataChannel* channel = m_connection->createDataChannel("tarnwell-file");
        QObject::connect(channel, &tw::p2p::DataChannel::opened, this,
                         [this, channel, id, from = asked.back()] { stream(channel, id, from); });
        const tw::Json offer = run(m_connection->createOffer());
        m_client.sendSignal(to, group, tw::p2p::sdpSignal(id, offer));
    }

    QCoro::Task<void> stream(tw::p2p::DataChannel* channel, std::string id, std::uint64_t from) {
        QPointer<ManualSender> self(this);
        const std::uint64_t chunks = tw::p2p::chunkCount(m_content.size());
        channel->sendText(QByteArray::fromStdString(tw::json::dump(header(from, chunks))));
        for (std::uint64_t i = startAt(from); i < chunks; ++i) {
            std::uint64_t index = i;
            if (swapFirstTwo && i < 2) {
                index = 1 - i;
            }
            const qsizetype at = static_cast<qsizetype>(index) * tw::p2p::kChunkSize;
            channel->sendBinary(tw::crypto::sealLocal(
                m_key,
                QByteArrayView(m_content).sliced(
                    at, std::min(tw::p2p::kChunkSize, m_content.size() - at)),
                tw::crypto::fileChunkLabel(id, index))); // sealed as chunk `index`, sent i-th
            if (pauseMs > 0 && i + 1 < chunks) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(pauseMs));
                if (!self) {
                    co_return;
                }
            }
        }
        finished = true;
    }

    tw::net::ServerClient& m_client;
    tw::p2p::PeerConnectionFactory& m_rtc;
    QByteArray m_content;
    QByteArray m_key;
    std::unique_ptr<tw::p2p::PeerConnection> m_connection;
};

} // namespace

namespace {

// A sink that already holds the first `held` chunks of `content`, as a partial
// file left by a cut would.
class HeldChunks final : public tw::p2p::FetchSink {
public:
    HeldChunks(const QByteArray& content, std::uint64_t held)
        : bytes(content.left(static_cast<qsizetype>(held) * tw::p2p::kChunkSize))
        , m_held(held) {}
    std::uint64_t resumeFrom() const override { return m_held; }
    void begin(std::uint64_t first, std::uint64_t, std::optional<std::uint64_t>) override {
        firsts.push_back(first);
        bytes.truncate(static_cast<qsizetype>(first) * tw::p2p::kChunkSize);
    }
    void write(QByteArrayView chunk) override {
        bytes.append(chunk);
        ++written;
    }

    QByteArray bytes;
    std::vector<std::uint64_t> firsts;
    int written = 0;

private:
    std::uint64_t m_held;
};

} // namespace

// A fetch that holds part of the content asks only for the rest, and the
// sender serves only the rest; one that asks past the end gets everything.
TEST_F(TransferTest, AResumedFetchAsksForTheRestAndGetsOnlyThat) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    const QByteArray content = patterned(10 * tw::p2p::kChunkSize + 100);
    const std::string key = tw::net::ServerClient::randomKey();
    awa.transfer->offer("doc", group, content, key);
    struct Case {
        std::uint64_t held;
        std::uint64_t first;
        int written;
    };
    for (const Case c : {Case{6, 6, 5}, Case{11, 11, 0}, Case{0, 0, 11}}) {
        auto sink = std::make_shared<HeldChunks>(content, c.held);
        std::vector<double> progress;
        run(bob.transfer->fetchInto("doc", group, awa.deviceId(), key, sink,
                                    [&](double p) { progress.push_back(p); }));
        EXPECT_EQ(sink->bytes, content) << c.held;
        EXPECT_EQ(sink->firsts, std::vector<std::uint64_t>{c.first}) << c.held;
        EXPECT_EQ(sink->written, c.written) << c.held;
        if (c.written > 0) {
            EXPECT_DOUBLE_EQ(progress.front(), (c.held + 1) / 11.0);
            EXPECT_EQ(progress.back(), 1.0);
        }
    }
}

// What a sender says in answer to a resumption is checked before a byte is
// kept: a sender that does not know `from` (no `first`) makes the fetch start
// over; one whose header contradicts itself or the request, or whose chunks
// are not the ones its header promised, is refused.
TEST_F(TransferTest, AnAnswerToAResumptionIsCheckedBeforeAnythingIsKept) {
    auto bob = signedIn("bob");
    auto mallory = signedIn("mallory");
    const std::string group = groupOf(mallory, {&bob});
    mallory.transfer.reset(); // the test's own sender answers in its place
    const std::string key = tw::net::ServerClient::randomKey();
    const QByteArray content = patterned(4 * tw::p2p::kChunkSize);
    ManualSender sender(mallory.client(), *rtc, content, tw::crypto::fromBase64(key));
    const auto fetchHolding = [&](std::uint64_t held) {
        auto sink = std::make_shared<HeldChunks>(content, held);
        std::string failure;
        try {
            run(bob.transfer->fetchInto(tw::crypto::newMessageId(), group, mallory.deviceId(), key,
                                        sink, {}, 5000));
        } catch (const tw::Error& e) {
            failure = e.what();
        }
        return std::make_pair(sink, failure);
    };

    // Knows nothing of resuming: the whole content, and the receiver starts over.
    sender.header = [](std::uint64_t, std::uint64_t chunks) {
        return tw::Json{{"chunks", chunks}, {"size", 4 * tw::p2p::kChunkSize}};
    };
    sender.startAt = [](std::uint64_t) { return 0; };
    auto [sink, failure] = fetchHolding(2);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(sender.asked.back(), 2u);
    EXPECT_EQ(sink->firsts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(sink->bytes, content);

    const std::string badHeader = "En-tête de transfert incohérent : document refusé";
    const std::pair<tw::Json, const char*> headers[] = {
        {tw::Json{{"chunks", 4}, {"size", 4 * tw::p2p::kChunkSize}, {"first", 5}}, "past the end"},
        {tw::Json{{"chunks", 4}, {"size", 4 * tw::p2p::kChunkSize}, {"first", 3}}, "not asked"},
        {tw::Json{{"chunks", 4}, {"size", 9 * tw::p2p::kChunkSize}, {"first", 2}}, "wrong size"},
        {tw::Json{{"chunks", 40}, {"size", 4 * tw::p2p::kChunkSize}, {"first", 2}}, "wrong count"},
    };
    for (const auto& [answer, why] : headers) {
        sender.header = [answer = answer](std::uint64_t, std::uint64_t) { return answer; };
        std::tie(sink, failure) = fetchHolding(2);
        EXPECT_EQ(failure, badHeader) << why;
        EXPECT_TRUE(sink->firsts.empty()) << why;
    }

    // The header promises the rest from chunk 2, the chunks start at 0.
    sender.header = [](std::uint64_t from, std::uint64_t chunks) {
        return tw::p2p::transferHeader(chunks, 4 * tw::p2p::kChunkSize, from);
    };
    std::tie(sink, failure) = fetchHolding(2);
    EXPECT_EQ(failure, "Bloc corrompu ou clé incorrecte");
    EXPECT_EQ(sink->written, 0);
}

TEST_F(TransferTest, RequestsThatFailTheChecksAreRefused) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const std::string group = groupOf(awa, {&bob, &carol});
    const std::string other = groupOf(awa, {&bob});
    const std::string key = tw::net::ServerClient::randomKey();
    awa.transfer->offer("pour-carol", group, "historique", key, carol.userId());
    awa.transfer->offer("du-groupe", group, "document", key);
    const std::pair<std::string, std::string> refused[] = {
        {"inconnu", group}, {"du-groupe", other}, {"pour-carol", group}};
    for (const auto& [id, askedIn] : refused) {
        EXPECT_EQ(failureOf(bob.transfer->fetch(id, askedIn, awa.deviceId(), key)),
                  "Document plus disponible sur cet appareil")
            << id;
    }
    EXPECT_EQ(run(carol.transfer->fetch("pour-carol", group, awa.deviceId(), key)), "historique");
}

// A document is served from its file, a chunk at a time, and only while the file
// is still what was offered: changed, gone, or replaced by a link or a pipe, it
// is refused at once (never followed, never waited on); touched but the same, it
// is served.
TEST_F(TransferTest, AFileIsServedOnlyWhileItIsWhatWasOffered) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    QTemporaryDir folder;
    const QString path = folder.filePath("devis.pdf");
    const QByteArray content = patterned(3 * tw::p2p::kChunkSize + 17);
    const auto write = [&](const QByteArray& bytes) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    const auto stamp = [&](int secondsAgo) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                                     QFileDevice::FileModificationTime));
    };
    write(content);
    stamp(600);
    const std::string key = tw::net::ServerClient::randomKey();
    const auto offerIt = [&] {
        std::string id = tw::crypto::newMessageId();
        run(awa.transfer->offerFile(id, group, tw::p2p::describeFile(path), key));
        return id;
    };
    const auto fetchOf = [&](const std::string& id) {
        return bob.transfer->fetch(id, group, awa.deviceId(), key);
    };

    EXPECT_EQ(run(fetchOf(offerIt())), content);
    // Touched, the same bytes: its digest says it is the same document.
    std::string id = offerIt();
    stamp(60);
    EXPECT_EQ(run(fetchOf(id)), content);

    const std::string refusal = "Document plus disponible sur cet appareil";
    id = offerIt();
    QByteArray changed = content;
    changed[5] = 'x';
    write(changed);
    stamp(30);
    EXPECT_EQ(failureOf(fetchOf(id)), refusal) << "changed";

    write(content);
    id = offerIt();
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(failureOf(fetchOf(id)), refusal) << "gone";

    write(content);
    id = offerIt();
    ASSERT_TRUE(QFile::rename(path, folder.filePath("ailleurs.pdf")));
    ASSERT_TRUE(QFile::link(folder.filePath("ailleurs.pdf"), path));
    EXPECT_EQ(failureOf(fetchOf(id)), refusal) << "a link";

    ASSERT_TRUE(QFile::remove(path));
    write(content);
    id = offerIt();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(failureOf(fetchOf(id)), refusal) << "a pipe";
}

TEST_F(TransferTest, AChunkUnderTheWrongIndexDoesNotOpen) {
    auto bob = signedIn("bob");
    auto mallory = signedIn("mallory");
    const std::string group = groupOf(mallory, {&bob});
    mallory.transfer.reset(); // the test's own sender answers in its place
    const std::string key = tw::net::ServerClient::randomKey();
    ManualSender sender(mallory.client(), *rtc, QByteArray(3 * 49152, 'm'),
                        tw::crypto::fromBase64(key));
    sender.swapFirstTwo = true;
    EXPECT_EQ(failureOf(bob.transfer->fetch("t", group, mallory.deviceId(), key)),
              "Bloc corrompu ou clé incorrecte");
    EXPECT_FALSE(bob.transfer->hasIncoming("t"));
}

TEST_F(TransferTest, SilenceEndsAFetchButASlowSteadySenderFinishes) {
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const std::string group = groupOf(carol, {&bob});
    carol.transfer.reset();
    const std::string key = tw::net::ServerClient::randomKey();
    // Nobody answers on Carol's device.
    EXPECT_EQ(failureOf(bob.transfer->fetch("t", group, carol.deviceId(), key, {}, 400)),
              "L'appareil qui partage ce document ne répond pas (hors ligne ou réseau "
              "bloquant).");

    // Six chunks, 900 ms apart: longer than the limit in all, never silent that long.
    // (The limit leaves room for setting the connection up on a loaded machine, a
    // sanitizer build among other tests included.)
    ManualSender sender(carol.client(), *rtc, QByteArray(6 * 49152, 's'),
                        tw::crypto::fromBase64(key));
    sender.pauseMs = 900;
    QElapsedTimer elapsed;
    elapsed.start();
    const QByteArray content =
        run(bob.transfer->fetch("t2", group, carol.deviceId(), key, {}, 4000));
    EXPECT_EQ(content, QByteArray(6 * 49152, 's'));
    EXPECT_GT(elapsed.elapsed(), 4000);
    EXPECT_TRUE(sender.finished);
}

TEST_F(TransferTest, SigningOutDuringAFetchEndsItCleanly) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    const std::string key = tw::net::ServerClient::randomKey();
    awa.transfer->offer("gros", group, QByteArray(30 * 1024 * 1024, 'g'), key);
    bool started = false;
    auto fetching =
        bob.transfer->fetch("gros", group, awa.deviceId(), key, [&](double) { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started; }, 10000));
    bob.transfer.reset(); // sign-out drops the session's transfer
    run(bob.client().logout());
    EXPECT_EQ(failureOf(std::move(fetching)), tw::p2p::kSessionEndedText);
    // The sender drops its side too when it goes.
    awa.transfer.reset();
}

TEST_F(TransferTest, AReceiverThatVanishesMidTransferReleasesTheSender) {
    tw::p2p::TransferTimings timings;
    timings.sendStallMs = 1500;
    auto awa = signedIn("awa", timings);
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    const std::string key = tw::net::ServerClient::randomKey();
    awa.transfer->offer("gros", group, QByteArray(60 * 1024 * 1024, 'g'), key);
    bool started = false;
    auto fetching =
        bob.transfer->fetch("gros", group, awa.deviceId(), key, [&](double) { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started; }, 10000));
    ASSERT_EQ(awa.transfer->outgoingCount(), 1u);
    // Bob's side is gone without a word, as when its process is killed.
    bob.transfer.reset();
    EXPECT_EQ(failureOf(std::move(fetching)), tw::p2p::kSessionEndedText);
    EXPECT_TRUE(waitUntil([&] { return awa.transfer->outgoingCount() == 0; }, 15000));
}

TEST_F(TransferTest, ADeviceBehindAProxyFetchesADocumentItsSignalsThroughTheProxy) {
    const auto alias = loopbackAlias();
    if (!alias) {
        GTEST_SKIP() << "no name of this computer for a loopback address in /etc/hosts";
    }
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready());
    qputenv("http_proxy", proxy.url().toUtf8());
    auto awa = signedIn("awa");
    auto bob = signedIn("bob", {}, alias->toStdString());
    const std::string group = groupOf(awa, {&bob});
    const std::string key = tw::net::ServerClient::randomKey();
    const QByteArray content(3 * 1024 * 1024 + 17, 'd');
    awa.transfer->offer("devis", group, content, key);
    EXPECT_EQ(run(bob.transfer->fetch("devis", group, awa.deviceId(), key)), content);
    qunsetenv("http_proxy");
    EXPECT_TRUE(proxy.tunnels().contains("CONNECT " + *alias + ":" + QString::number(port)));
}

namespace {

// Real connections, keeping the servers each was given.
class RecordingFactory final : public tw::p2p::PeerConnectionFactory {
public:
    explicit RecordingFactory(std::shared_ptr<tw::p2p::PeerConnectionFactory> real)
        : m_real(std::move(real)) {}
    std::unique_ptr<tw::p2p::PeerConnection> create(const tw::p2p::IceServers& servers) override {
        given.push_back(servers);
        return m_real->create(servers);
    }
    std::vector<tw::p2p::IceServers> given;

private:
    std::shared_ptr<tw::p2p::PeerConnectionFactory> m_real;
};

} // namespace

// Both sides use the relay the server hands out, with their own credentials; a
// session asks for them once, and again once they are close to expiring.
TEST_F(TransferTest, EachSessionAsksForTheRelayOnceAndAgainBeforeItsCredentialsExpire) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.made());
    TurnRelay relay(certificates, QStringLiteral("secret-du-relais"));
    ASSERT_TRUE(relay.ready()) << relay.errors().toStdString();
    config.turnUris = {"turn:127.0.0.1:" + std::to_string(relay.port()) + "?transport=udp"};
    config.turnSecret = "secret-du-relais";
    // Long enough for two fetches under the sanitizers before renewal is due (at 6 s).
    config.turnTtlSeconds = 8;
    restartServer();
    auto awa = signedIn("awa");
    auto bob = signedIn("bob");
    const std::string group = groupOf(awa, {&bob});
    const auto recording = std::make_shared<RecordingFactory>(rtc);
    awa.transfer = std::make_unique<PeerTransfer>(awa.client(), recording);
    bob.transfer = std::make_unique<PeerTransfer>(bob.client(), recording);
    std::vector<QString> paths;
    QObject::connect(bob.transfer.get(), &PeerTransfer::fetchFinished,
                     [&](const QString&, const QString& path) { paths.push_back(path); });
    const std::string key = tw::net::ServerClient::randomKey();
    awa.transfer->offer("doc", group, patterned(1000), key);

    const auto fetchOnce = [&] {
        EXPECT_EQ(run(bob.transfer->fetch("doc", group, awa.deviceId(), key)), patterned(1000));
    };
    fetchOnce();
    fetchOnce();
    // Both sides asked during the first fetch: 6.2 s after the second one ends,
    // more than three quarters of their 8 s have passed, however slow the build.
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    ASSERT_TRUE(waitUntil([&] { return sinceAsked.elapsed() > 6200; }, 10000));
    fetchOnce();

    // Bob's fetch first, then awa's serve, at each of the three fetches.
    ASSERT_EQ(recording->given.size(), 6u);
    const auto userOf = [&](std::size_t i) {
        const auto& servers = recording->given[i];
        EXPECT_EQ(servers.stunServer, "stun://127.0.0.1:3478");
        EXPECT_EQ(servers.turnServers.size(), 1u);
        const std::string uri = servers.turnServers.empty() ? "" : servers.turnServers[0];
        return uri.substr(0, uri.find('@'));
    };
    EXPECT_NE(userOf(0).find("%3A" + bob.userId() + ":"), std::string::npos) << userOf(0);
    EXPECT_NE(userOf(1).find("%3A" + awa.userId() + ":"), std::string::npos) << userOf(1);
    EXPECT_EQ(userOf(2), userOf(0));
    EXPECT_EQ(userOf(3), userOf(1));
    EXPECT_NE(userOf(4), userOf(0));
    EXPECT_NE(userOf(5), userOf(1));
    // On loopback the devices reach each other straight.
    EXPECT_EQ(paths, (std::vector<QString>{"direct", "direct", "direct"}));
}
