// Two server nodes on one PostgreSQL database, sharing nothing else: what a
// device does on one node reaches the devices whose channels the other holds.

#include "core/time_stamp.h"
#include "crypto/encoding.h"
#include "p2p/sharing.h"
#include "transfer_fixture.h"

#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>

using namespace tw::test;
using tw::Json;

namespace {

// The test's server is node 1; node 2 is a second server in this process on the
// same database. Both run only where the tests have a PostgreSQL cluster.
class TwoNodesTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (!postgres) {
            GTEST_SKIP() << "two nodes share a PostgreSQL database (TW_TEST_POSTGRES)";
        }
        tw::server::ServerConfig second = config;
        second.port = 0;
        node2 = std::make_unique<tw::server::TarnwellServer>(second);
        port2 = node2->start();
    }
    void TearDown() override {
        node2.reset();
        TransferTest::TearDown();
    }

    // Every text message the device holds in the group, in order.
    static std::vector<std::string> textsOf(TransferDevice& d, const std::string& group) {
        std::vector<std::string> texts;
        for (const auto& m : run(d.client().messages(group))) {
            if (const auto text = m.plain.as<tw::crypto::TextPayload>()) {
                texts.push_back(text->text);
            }
        }
        return texts;
    }

    // Every delivery waiting for the user's device, read and acknowledged page by
    // page until none is left; ids as often as they came.
    std::multiset<std::string> drainInbox(const TestUser& user) {
        std::multiset<std::string> received;
        for (;;) {
            const Response page = call("GET", "/v1/inbox", std::nullopt, user.token);
            EXPECT_EQ(page.status, 200);
            if (page.status != 200 || page.body.empty()) {
                return received;
            }
            std::vector<std::string> ids;
            for (const Json& delivery : page.body) {
                received.insert(delivery["id"].get<std::string>());
                ids.push_back(delivery["id"]);
            }
            EXPECT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", ids}}, user.token).status, 200);
        }
    }

    std::unique_ptr<tw::server::TarnwellServer> node2;
    quint16 port2 = 0;
};

// A node of its own process, so that it can be killed.
class ServerProcess {
public:
    ServerProcess(const std::string& databaseUrl, const QString& dataFolder) {
        m_process.setProgram(QStringLiteral(TW_SERVER_BINARY));
        m_process.setArguments({"--port", "0", "--database", QString::fromStdString(databaseUrl),
                                "--data", dataFolder, "--payment-delay", "0"});
        m_process.start();
        static const QRegularExpression address("http://127\\.0\\.0\\.1:(\\d+)");
        QByteArray output;
        waitUntil(
            [&] {
                m_process.waitForReadyRead(50);
                output += m_process.readAllStandardOutput();
                const auto match = address.match(QString::fromUtf8(output));
                if (match.hasMatch()) {
                    port = match.captured(1).toUShort();
                }
                return port != 0 || m_process.state() == QProcess::NotRunning;
            },
            15000);
    }
    ~ServerProcess() {
        m_process.kill();
        m_process.waitForFinished();
    }
    void killNow() {
        m_process.kill(); // SIGKILL: no clean-up of any kind
        m_process.waitForFinished();
    }
    // SIGTERM, as systemd stops a service: the exit status, or -1 for a crash.
    int stopGracefully() {
        askToStop();
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 15000)) {
            return -2;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void askToStop() { m_process.terminate(); }

    quint16 port = 0;

private:
    QProcess m_process;
};

} // namespace

TEST_F(TwoNodesTest, MessagesArriveByPushBothWaysAndADocumentCrossesNodes) {
    auto awa = signedIn("awa");
    auto bob = signedIn("bob", {}, "127.0.0.1", port2);
    const std::string group = groupOf(awa, {&bob});

    // No drain runs while both stay connected: what arrives came by push.
    run(awa.client().send(group, tw::crypto::TextPayload{"Bonjour de nœud 1", tw::nowIsoTime()}));
    ASSERT_TRUE(waitUntil([&] { return textsOf(bob, group).size() == 1; }));
    run(bob.client().send(group, tw::crypto::TextPayload{"Réponse de nœud 2", tw::nowIsoTime()}));
    ASSERT_TRUE(waitUntil([&] { return textsOf(awa, group).size() == 2; }));
    EXPECT_EQ(textsOf(awa, group).back(), "Réponse de nœud 2");
    // Too long to travel inside a notice: node 2 reads it from the queue.
    const std::string longText(20000, 'l');
    run(awa.client().send(group, tw::crypto::TextPayload{longText, tw::nowIsoTime()}));
    ASSERT_TRUE(waitUntil([&] { return textsOf(bob, group).size() == 3; }));
    EXPECT_EQ(textsOf(bob, group).back(), longText);

    // The document's signals go from node 2 to node 1 and back, in order.
    QTemporaryDir folder;
    QFile file(folder.filePath("bilan.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray content(300000, 'b');
    file.write(content);
    file.close();
    auto kept = std::make_shared<KeptDocuments>();
    (void)run(
        tw::p2p::Sharing(awa.client(), *awa.transfer, kept).offerDocument(group, file.fileName()));
    std::optional<tw::storage::LocalMessage> offer;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : run(bob.client().messages(group))) {
            if (m.plain.type() == "file") {
                offer = m;
            }
        }
        return offer.has_value();
    }));
    run(tw::p2p::Sharing(bob.client(), *bob.transfer, kept).downloadDocument(*offer, group));
    ASSERT_EQ(kept->saved.size(), 1u);
    EXPECT_EQ(kept->saved[0], content);
}

TEST_F(TwoNodesTest, NoticesAndClosingsReachTheOtherNode) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const TestUser bobsPhone = secondDevice(bob);
    const auto community = buyCommunity(awa);
    const std::string group = createGroup(awa, community.id);

    RealtimeClient awaOnNode2(port2);
    awaOnNode2.hello(awa.token);
    ASSERT_TRUE(awaOnNode2.next("ready"));
    RealtimeClient phoneOnNode2(port2);
    phoneOnNode2.hello(bobsPhone.token);
    ASSERT_TRUE(phoneOnNode2.next("ready"));

    // Bob asks to join on node 1: the admin's channel on node 2 hears of it.
    const Response code = call("POST", "/v1/groups/" + group + "/code", std::nullopt, awa.token);
    ASSERT_EQ(call("POST", "/v1/join", Json{{"code", code.body["code"]}}, bob.token).status, 200);
    // (A "home" notice of the community's payment may come first, across the nodes.)
    auto changed = awaOnNode2.next("changed");
    while (changed && (*changed)["scope"] == "home") {
        changed = awaOnNode2.next("changed");
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["scope"], "requests");
    EXPECT_EQ((*changed)["groupId"], group);

    // Bob revokes his phone on node 1: its channel on node 2 closes with 4001.
    ASSERT_EQ(call("DELETE", "/v1/devices/" + bobsPhone.deviceId, std::nullopt, bob.token).status,
              200);
    ASSERT_TRUE(phoneOnNode2.waitClosed());
    EXPECT_EQ(phoneOnNode2.closeCode(), 4001);

    // Signing out on node 1 closes that session's channel on node 2.
    ASSERT_EQ(call("POST", "/v1/auth/logout", std::nullopt, awa.token).status, 200);
    ASSERT_TRUE(awaOnNode2.waitClosed());
    EXPECT_EQ(awaOnNode2.closeCode(), 4001);
}

// Node 1 runs in a process of its own and dies by SIGKILL in the middle of Awa's
// posts. Bob reads the rest from node 2: every post the server acknowledged,
// once, and none of those he had already acknowledged.
TEST_F(TwoNodesTest, ANodeKilledWhilePostingLosesNothingAndRepeatsNothing) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const auto community = buyCommunity(awa);
    const std::string group = createGroup(awa, community.id);
    addToGroup(awa, group, bob);

    QTemporaryDir data;
    ServerProcess node1(postgres->url(), data.path());
    ASSERT_NE(node1.port, 0);
    callsGoTo = node1.port;
    RealtimeClient bobOnNode1(node1.port);
    bobOnNode1.hello(bob.token);
    ASSERT_TRUE(bobOnNode1.next("ready"));

    std::vector<std::string> pushedAndAcknowledged;
    for (int i = 0; i < 5; ++i) {
        const Response posted = post(awa, group, {bob.deviceId});
        ASSERT_EQ(posted.status, 201) << posted.body.dump();
        const auto delivery = bobOnNode1.next("delivery");
        ASSERT_TRUE(delivery);
        pushedAndAcknowledged.push_back((*delivery)["delivery"]["id"]);
    }
    ASSERT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", pushedAndAcknowledged}}, bob.token).status,
              200);

    std::set<std::string> acknowledgedByServer;
    for (int i = 0; i < 5; ++i) {
        const Response posted = post(awa, group, {bob.deviceId});
        ASSERT_EQ(posted.status, 201);
        acknowledgedByServer.insert(posted.body["id"]);
    }
    // The last post is on its way when the node dies: it may or may not be kept.
    QNetworkRequest lastPost(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/groups/%2/messages")
                                      .arg(node1.port)
                                      .arg(QString::fromStdString(group))));
    lastPost.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + awa.token));
    lastPost.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const std::string lastId = tw::crypto::newMessageId();
    std::unique_ptr<QNetworkReply> inFlight(
        network.post(lastPost, QByteArray::fromStdString(Json{{"id", lastId},
                                                              {"groupId", group},
                                                              {"senderDeviceId", awa.deviceId},
                                                              {"kind", "message"},
                                                              {"nonce", "bm9uY2U="},
                                                              {"ciphertext", "Y2hpZmZyZQ=="},
                                                              {"signature", "c2lnbmF0dXJl"},
                                                              {"keys", {{bob.deviceId, "a2V5"}}}}
                                                             .dump())));
    node1.killNow();
    EXPECT_TRUE(bobOnNode1.waitClosed());

    callsGoTo = port2;
    const std::multiset<std::string> received = drainInbox(bob);
    for (const std::string& id : acknowledgedByServer) {
        EXPECT_EQ(received.count(id), 1u) << id;
    }
    for (const std::string& id : pushedAndAcknowledged) {
        EXPECT_EQ(received.count(id), 0u) << id;
    }
    EXPECT_LE(received.count(lastId), 1u);
    EXPECT_EQ(received.size(), acknowledgedByServer.size() + received.count(lastId));
}

// Stopped as systemd stops it, a node closes its channels as "going away" at
// once and exits cleanly; its devices are back on the other node within two
// seconds and miss nothing posted meanwhile.
TEST_F(TwoNodesTest, ANodeStoppedBySigtermSendsItsDevicesElsewhereAndLosesNothing) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const std::string group = groupWith(awa, {bob}).id;

    QTemporaryDir data;
    ServerProcess node1(postgres->url(), data.path());
    ASSERT_NE(node1.port, 0);
    RealtimeClient bobOnNode1(node1.port);
    bobOnNode1.hello(bob.token);
    ASSERT_TRUE(bobOnNode1.next("ready"));
    ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201);
    ASSERT_TRUE(bobOnNode1.next("delivery")); // pushed across the nodes

    QElapsedTimer sinceStop;
    sinceStop.start();
    EXPECT_EQ(node1.stopGracefully(), 0);
    ASSERT_TRUE(bobOnNode1.waitClosed(2000));
    EXPECT_EQ(bobOnNode1.closeCode(), 1001);
    const Response meanwhile = post(awa, group, {bob.deviceId});
    ASSERT_EQ(meanwhile.status, 201);

    RealtimeClient bobHere(port);
    bobHere.hello(bob.token);
    ASSERT_TRUE(bobHere.next("ready"));
    EXPECT_LT(sinceStop.elapsed(), 2000);
    // What came while he moved waits in his inbox, once.
    const Response inbox = call("GET", "/v1/inbox", std::nullopt, bob.token);
    ASSERT_EQ(inbox.status, 200) << inbox.body.dump();
    std::vector<std::string> ids;
    for (const Json& delivery : inbox.body) {
        ids.push_back(delivery["id"]);
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), meanwhile.body["id"].get<std::string>()), 1)
        << inbox.body.dump();
}

// The same stop in the middle of a steady stream of posts: what a node answered is
// kept, what it could no longer take goes to the other node (as the proxy would
// send it) under the same id, and the receiving device, moved over within two
// seconds, finds every message in its inbox exactly once.
TEST_F(TwoNodesTest, ANodeStoppedDuringAPacedSendLosesNothing) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const std::string group = groupWith(awa, {bob}).id;

    QTemporaryDir data;
    ServerProcess node1(postgres->url(), data.path());
    ASSERT_NE(node1.port, 0);
    RealtimeClient bobOnNode1(node1.port);
    bobOnNode1.hello(bob.token);
    ASSERT_TRUE(bobOnNode1.next("ready"));

    constexpr int kPosts = 40;
    constexpr int kStopAt = 10;
    std::vector<std::string> sent;
    QElapsedTimer sinceStop;
    callsGoTo = node1.port;
    QElapsedTimer pace;
    pace.start();
    for (int i = 0; i < kPosts; ++i) {
        waitUntil([&] { return pace.elapsed() >= 25LL * i; }, 1000); // one post each 25 ms
        if (i == kStopAt) {
            node1.askToStop();
            sinceStop.start();
        }
        sent.push_back(tw::crypto::newMessageId());
        Response posted = post(awa, group, {bob.deviceId}, std::nullopt, "message", sent.back());
        if (posted.status != 201 && callsGoTo == node1.port) {
            callsGoTo = port2; // refused or cut: the proxy's next upstream
            posted = post(awa, group, {bob.deviceId}, std::nullopt, "message", sent.back());
        }
        ASSERT_EQ(posted.status, 201) << i << " " << posted.body.dump();
    }
    ASSERT_TRUE(bobOnNode1.waitClosed(2000));
    EXPECT_EQ(bobOnNode1.closeCode(), 1001);
    RealtimeClient bobOnNode2(port2);
    bobOnNode2.hello(bob.token);
    ASSERT_TRUE(bobOnNode2.next("ready"));
    EXPECT_LT(sinceStop.elapsed(), 2000);
    EXPECT_EQ(node1.stopGracefully(), 0);

    callsGoTo = port2;
    const std::multiset<std::string> inbox = drainInbox(bob);
    for (const std::string& id : sent) {
        EXPECT_EQ(inbox.count(id), 1u) << id;
    }
    EXPECT_EQ(inbox.size(), sent.size());
}
