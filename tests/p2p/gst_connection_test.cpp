// Two real webrtcbin connections in one process, on loopback only: offer,
// answer, trickled candidates, one ordered channel with text and binary
// messages, and teardown with data still in flight.

#include "common/real_services.h"
#include "common/run_task.h"
#include "common/wait_until.h"
#include "core/error.h"
#include "p2p/gst_peer_connection.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

using namespace tw::p2p;
using tw::test::run;
using tw::test::waitUntil;

namespace {

struct Pair {
    GstPeerConnectionFactory factory{GstPeerOptions{"127.0.0.1", true}};
    std::unique_ptr<PeerConnection> sender = factory.create({});
    std::unique_ptr<PeerConnection> receiver = factory.create({});
    DataChannel* sent = nullptr;
    DataChannel* arrived = nullptr;

    // Signalling by hand, in the order the protocol uses.
    void connect() {
        // Both directions are wired before the offer is made, since candidates can appear as soon
        // as a local description is set, and one emitted with no listener would be lost.
        QObject::connect(sender.get(), &PeerConnection::localCandidate,
                         [this](const tw::Json& c) { receiver->addRemoteCandidate(c); });
        QObject::connect(receiver.get(), &PeerConnection::localCandidate,
                         [this](const tw::Json& c) { sender->addRemoteCandidate(c); });
        QObject::connect(receiver.get(), &PeerConnection::dataChannelArrived,
                         [this](DataChannel* channel) { arrived = channel; });
        // The channel has to exist before the offer: without it the description would have no data
        // section, and the a=sctp-port check below would fail.
        sent = sender->createDataChannel(QStringLiteral("tarnwell-file"));
        const tw::Json offer = run(sender->createOffer());
        EXPECT_EQ(offer["type"], "offer");
        EXPECT_NE(offer["sdp"].get<std::string>().find("a=sctp-port"), std::string::npos);
        run(receiver->setRemoteDescription(offer));
        const tw::Json answer = run(receiver->createAnswer());
        EXPECT_EQ(answer["type"], "answer");
        run(sender->setRemoteDescription(answer));
    }
};

} // namespace

TEST(GstPeerConnection, CarriesTextAndBinaryInOrderOverLoopback) {
    Pair pair;
    std::vector<tw::Json> candidates;
    // Connected before connect() so that the first candidate is caught too; this listener runs
    // beside the one that forwards candidates to the receiver.
    QObject::connect(pair.sender.get(), &PeerConnection::localCandidate,
                     [&](const tw::Json& c) { candidates.push_back(c); });
    pair.connect();
    // The two ends become ready at different moments, so both are awaited before either pointer is
    // used.
    ASSERT_TRUE(waitUntil([&] { return pair.sent->isOpen() && pair.arrived; }, 10000));
    ASSERT_FALSE(candidates.empty());
    EXPECT_NE(candidates[0]["candidate"].get<std::string>().find("127.0.0.1"), std::string::npos);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(candidates[0]["candidate"].get<std::string>().rfind("candidate:", 0), 0u);
    EXPECT_FALSE(candidates[0]["usernameFragment"].get<std::string>().empty());
    EXPECT_TRUE(candidates[0].contains("sdpMid"));

    std::vector<QByteArray> texts;
    std::vector<QByteArray> blobs;
    // Attached before the first send, so no message can arrive unheard.
    QObject::connect(pair.arrived, &DataChannel::textReceived,
                     [&](const QByteArray& t) { texts.push_back(t); });
    QObject::connect(pair.arrived, &DataChannel::binaryReceived,
                     [&](const QByteArray& b) { blobs.push_back(b); });
    pair.sent->sendText(R"({"chunks":3,"size":3})");
    for (char c : {'a', 'b', 'c'}) {
        pair.sent->sendBinary(QByteArray(49192, c));
    }
    // Only the last blob is awaited: on an ordered channel the text sent ahead of it must have
    // arrived by then, so texts needs no wait of its own.
    ASSERT_TRUE(waitUntil([&] { return blobs.size() == 3; }, 10000));
    EXPECT_EQ(texts, std::vector<QByteArray>{R"({"chunks":3,"size":3})"});
    EXPECT_EQ(blobs[0], QByteArray(49192, 'a'));
    EXPECT_EQ(blobs[2], QByteArray(49192, 'c'));
}

TEST(GstPeerConnection, ClosesWithoutHangingWhileDataIsInFlight) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(waitUntil([&] { return pair.sent->isOpen(); }, 10000));
    // Queues 200 blobs of 49192 bytes, 9,838,400 in all, and goes straight to teardown without
    // waiting for delivery.
    for (int i = 0; i < 200; ++i) {
        pair.sent->sendBinary(QByteArray(49192, 'x'));
    }
    pair.sender->close();
    // Covers two ways to end: the receiver is destroyed without close(), the sender after it.
    // Reaching SUCCEED() is the whole result; a hang or crash is the failure.
    pair.receiver.reset();
    pair.sender.reset();
    SUCCEED();
}

// A connection closed between two steps of the negotiation (a warm-up cut short,
// a sign-out) refuses the next step at once instead of waiting forever on a
// pipeline that is gone.
TEST(GstPeerConnection, AClosedConnectionRefusesEveryNextStep) {
    Pair pair;
    pair.sent = pair.sender->createDataChannel(QStringLiteral("tarnwell-file"));
    const tw::Json offer = run(pair.sender->createOffer());
    pair.receiver->close();
    try {
        run(pair.receiver->setRemoteDescription(offer));
        ADD_FAILURE() << "a closed connection took a description";
    } catch (const tw::Error& e) {
        EXPECT_STREQ(e.what(), "Connexion fermée");
    }
    EXPECT_THROW(run(pair.receiver->createAnswer()), tw::Error);
    EXPECT_THROW(pair.receiver->createDataChannel(QStringLiteral("x")), tw::Error);
    pair.receiver->addRemoteCandidate(
        tw::Json{{"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}, {"sdpMLineIndex", 0}});
}

// Relay candidates come from coturn over each way to reach it, with credentials
// in its shared-secret scheme: a user name with ':' in it and a password whose
// '/' or '+' survive being put in the URI webrtcbin reads.
TEST(GstPeerConnection, GathersRelayCandidatesOverUdpTcpAndTls) {
    tw::test::TestCertificates certificates;
    ASSERT_TRUE(certificates.made());
    tw::test::TurnRelay relay(certificates, QStringLiteral("secret-du-relais"));
    ASSERT_TRUE(relay.ready()) << relay.errors().toStdString();

    std::string username;
    std::string credential;
    for (int i = 0; credential.find_first_of("/+") == std::string::npos; ++i) {
        username =
            std::to_string(QDateTime::currentSecsSinceEpoch() + 600) + ":user" + std::to_string(i);
        credential = QMessageAuthenticationCode::hash(QByteArray::fromStdString(username),
                                                      "secret-du-relais", QCryptographicHash::Sha1)
                         .toBase64()
                         .toStdString();
    }
    const std::string port = std::to_string(relay.port());
    const std::string tlsPort = std::to_string(relay.tlsPort());
    GstPeerConnectionFactory factory{GstPeerOptions{"", true}};
    for (const std::string& uri :
         {"turn:127.0.0.1:" + port + "?transport=udp", "turn:127.0.0.1:" + port + "?transport=tcp",
          "turns:127.0.0.1:" + tlsPort + "?transport=tcp"}) {
        SCOPED_TRACE(uri);
        const IceServers servers{{}, {turnServerUri(uri, username, credential)}};
        std::unique_ptr<PeerConnection> connection = factory.create(servers);
        bool relayed = false;
        QObject::connect(connection.get(), &PeerConnection::localCandidate, [&](const tw::Json& c) {
            relayed = relayed ||
                      c["candidate"].get<std::string>().find(" typ relay") != std::string::npos;
        });
        connection->createDataChannel(QStringLiteral("tarnwell-file"));
        (void)run(connection->createOffer());
        EXPECT_TRUE(waitUntil([&] { return relayed; }, 10000));
    }
}
