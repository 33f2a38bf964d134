// PeerTransfer against a recording fake connection: signals are handled one after
// another, and signals that concern nothing change nothing.

#include "common/run_task.h"
#include "common/wait_until.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "fake_peer_connection.h"
#include "net/server_client.h"
#include "p2p/peer_transfer.h"
#include "p2p/transfer_protocol.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tw::test;
using tw::Json;
using tw::p2p::PeerTransfer;

namespace {

class SignalQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        run(client.saveSession(tw::net::Session{"jeton", "usr-me", "dev-me", "moi"},
                               tw::crypto::generateDeviceKeys()));
        transfer = std::make_unique<PeerTransfer>(client, factory);
    }

    // Connections released during the test are deleted from the event loop: before
    // the factory whose log they write to goes.
    void TearDown() override {
        transfer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void signal(const std::string& from, const Json& payload, const std::string& group = "grp-1",
                const std::string& fromUser = "usr-peer") {
        client.emitEvent(tw::net::SignalEvent{from, fromUser, group, payload});
    }

    // Nothing is listening on this address: signals sent are simply dropped.
    tw::net::ServerClient client{"http://127.0.0.1:1", nullptr,
                                 std::make_shared<tw::storage::Vault>(), "Tarnwell Linux"};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::unique_ptr<PeerTransfer> transfer;
};

} // namespace

TEST_F(SignalQueueTest, ACandidateWaitsForTheDescriptionBeforeIt) {
    factory->holdRemote = true;
    const std::string key = tw::net::ServerClient::randomKey();
    auto fetching = transfer->fetch("t-1", "grp-1", "dev-peer", key, {}, 60000);
    // The connection is made once the relay's addresses have been asked for (and refused).
    ASSERT_TRUE(waitUntil([&] { return factory->connections.size() == 1; }));
    signal("dev-peer", tw::p2p::sdpSignal("t-1", Json{{"type", "offer"}, {"sdp", "v=0"}}));
    signal("dev-peer",
           tw::p2p::iceSignal("t-1", "sender",
                              Json{{"candidate", "candidate:1"}, {"sdpMLineIndex", 0}}));
    waitUntil([] { return false; }, 50);
    // The description is still being set: the candidate has not overtaken it.
    EXPECT_EQ(factory->log, (std::vector<std::string>{"c1 remote offer"}));
    factory->connections[0]->release();
    ASSERT_TRUE(waitUntil([&] { return factory->log.size() == 4; }));
    EXPECT_EQ(factory->log, (std::vector<std::string>{"c1 remote offer", "c1 remote set",
                                                      "c1 answer", "c1 candidate candidate:1"}));
    transfer.reset(); // a sign-out ends the fetch
    EXPECT_EQ(failureOf(std::move(fetching)), tw::p2p::kSessionEndedText);
}

TEST_F(SignalQueueTest, SignalsThatConcernNothingChangeNothing) {
    const std::vector<Json> payloads{
        tw::p2p::sdpSignal("inconnu", Json{{"type", "offer"}, {"sdp", "v=0"}}),
        tw::p2p::answerSignal("inconnu", Json{{"type", "answer"}, {"sdp", "v=0"}}),
        tw::p2p::iceSignal("inconnu", "sender", Json{{"candidate", "c"}, {"sdpMLineIndex", 0}}),
        tw::p2p::iceSignal("inconnu", "receiver", Json{{"candidate", "c"}, {"sdpMLineIndex", 0}}),
        Json{{"kind", "request"}}, // no id
        Json{{"kind", "request"}, {"id", 7}},
        Json{{"kind", "inconnu"}, {"id", "t"}},
        Json("pas un objet"),
    };
    for (const Json& payload : payloads) {
        signal("dev-peer", payload);
    }
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(factory->log.empty());
    EXPECT_EQ(transfer->outgoingCount(), 0u);

    // An "sdp" from another device than the one a fetch asked changes nothing either.
    auto fetching = transfer->fetch("t-1", "grp-1", "dev-peer", tw::net::ServerClient::randomKey());
    signal("dev-intrus", tw::p2p::sdpSignal("t-1", Json{{"type", "offer"}, {"sdp", "v=0"}}));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(factory->log, std::vector<std::string>{});
    transfer.reset();
    (void)failureOf(std::move(fetching));
}

TEST_F(SignalQueueTest, ASecondRequestFromTheSameDeviceReplacesTheFirst) {
    transfer->offer("t-1", "grp-1", QByteArray("contenu"), tw::net::ServerClient::randomKey());
    signal("dev-peer", tw::p2p::requestSignal("t-1"));
    ASSERT_TRUE(waitUntil([&] { return factory->connections.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return transfer->hasOutgoing("t-1", "dev-peer"); }));
    signal("dev-peer", tw::p2p::requestSignal("t-1"));
    ASSERT_TRUE(waitUntil([&] { return factory->connections.size() == 2; }));
    EXPECT_EQ(transfer->outgoingCount(), 1u);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return std::count(factory->log.begin(), factory->log.end(), "c1 destroyed") == 1;
    }));
    EXPECT_NE(std::find(factory->log.begin(), factory->log.end(), "c1 closed"), factory->log.end());
    // Another device's request is its own entry.
    signal("dev-autre", tw::p2p::requestSignal("t-1"));
    ASSERT_TRUE(waitUntil([&] { return transfer->outgoingCount() == 2; }));
}

TEST_F(SignalQueueTest, RequestsThatFailTheChecksAreRefusedOnTheChannel) {
    transfer->offer("t-groupe", "grp-1", QByteArray("x"), tw::net::ServerClient::randomKey());
    transfer->offer("t-membre", "grp-1", QByteArray("x"), tw::net::ServerClient::randomKey(),
                    std::string("usr-choisi"));
    struct Case {
        std::string id;
        std::string group;
        std::string user;
    };
    const Case cases[] = {{"t-absent", "grp-1", "usr-peer"},
                          {"t-groupe", "grp-2", "usr-peer"},
                          {"t-membre", "grp-1", "usr-peer"}};
    for (const Case& c : cases) {
        signal("dev-" + c.id, tw::p2p::requestSignal(c.id), c.group, c.user);
    }
    ASSERT_TRUE(waitUntil([&] { return factory->connections.size() == 3; }));
    for (auto* connection : factory->connections) {
        connection->channel->openNow();
        ASSERT_EQ(connection->channel->texts.size(), 1u);
        EXPECT_EQ(connection->channel->texts[0],
                  R"({"error":"Document plus disponible sur cet appareil"})");
        EXPECT_TRUE(connection->channel->blobs.empty());
    }
}

TEST_F(SignalQueueTest, ASendWhoseReceiverIsGoneIsReleased) {
    tw::p2p::TransferTimings timings;
    timings.bufferPollMs = 5;
    timings.maxBufferedBytes = 1000;
    timings.sendStallMs = 150;
    transfer = std::make_unique<PeerTransfer>(client, factory, timings);
    const std::string key = tw::net::ServerClient::randomKey();
    transfer->offer("t-1", "grp-1", QByteArray(5 * tw::p2p::kChunkSize, 'x'), key);
    const auto served = [&](const std::string& from) {
        signal(from, tw::p2p::requestSignal("t-1"));
        EXPECT_TRUE(waitUntil([&] { return transfer->hasOutgoing("t-1", from); }));
        return factory->connections.back();
    };

    // Nothing leaves the channel: the send ends after the limit without progress.
    auto* stalled = served("dev-muet");
    stalled->channel->buffered = 1'000'000;
    stalled->channel->openNow();
    EXPECT_TRUE(waitUntil([&] { return !transfer->hasOutgoing("t-1", "dev-muet"); }, 5000));

    // A slow receiver that keeps taking data is not cut off, however long it takes.
    auto* slow = served("dev-lent");
    slow->channel->buffered = 20'000;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        slow->channel->buffered = std::max<qint64>(0, slow->channel->buffered - 100);
    });
    drain.start(10);
    slow->channel->openNow();
    EXPECT_TRUE(waitUntil([&] { return slow->channel->blobs.size() == 5; }, 10000));
    EXPECT_TRUE(transfer->hasOutgoing("t-1", "dev-lent")); // released later, after the last chunk
    drain.stop();

    // A connection that fails, or a channel the receiver closes, is released at once.
    auto* failing = served("dev-perdu");
    failing->channel->openNow();
    failing->loseNow();
    EXPECT_FALSE(transfer->hasOutgoing("t-1", "dev-perdu"));
    auto* closing = served("dev-parti");
    closing->channel->openNow();
    closing->channel->closeNow();
    EXPECT_FALSE(transfer->hasOutgoing("t-1", "dev-parti"));
}
