// Two PeerTransfers, each with its own signed-in ServerClient, signalling through
// the reference server and moving bytes over real WebRTC data channels.

#include "crypto/encoding.h"
#include "p2p/transfer_protocol.h"
#include "transfer_fixture.h"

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
