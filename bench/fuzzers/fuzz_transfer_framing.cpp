// A fetch fed whatever a peer may put on its data channel: texts (headers,
// refusals, anything) and binary chunks, some sealed under the right key and
// index so that the counting and joining of chunks is reached. The fetch ends
// in its content or a French error, never a crash or a runaway allocation.
//
// Input: a sequence of frames, each one byte of kind, two bytes of length, then
// the bytes: kind % 3 == 0 a text, 1 raw binary, 2 a chunk sealed for the index
// in the next byte.

#include "crypto/local_seal.h"
#include "net/server_client.h"
#include "p2p/peer_transfer.h"
#include "p2p/transfer_protocol.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>

namespace {

class Channel final : public tw::p2p::DataChannel {
public:
    using DataChannel::DataChannel;
    bool isOpen() const override { return true; }
    void sendText(const QByteArray&) override {}
    void sendBinary(const QByteArray&) override {}
    qint64 bufferedAmount() const override { return 0; }
    void close() override {}
};

class Connection final : public tw::p2p::PeerConnection {
public:
    tw::p2p::DataChannel* createDataChannel(const QString&) override { return channel; }
    QCoro::Task<tw::Json> createOffer() override { co_return tw::Json::object(); }
    QCoro::Task<tw::Json> createAnswer() override { co_return tw::Json::object(); }
    QCoro::Task<void> setRemoteDescription(tw::Json) override { co_return; }
    void addRemoteCandidate(const tw::Json&) override {}
    void close() override {}
    void arrive() { Q_EMIT dataChannelArrived(channel); }

    Channel* channel = new Channel(this);
};

class Factory final : public tw::p2p::PeerConnectionFactory {
public:
    std::unique_ptr<tw::p2p::PeerConnection> create() override {
        auto connection = std::make_unique<Connection>();
        last = connection.get();
        return connection;
    }
    Connection* last = nullptr;
};

struct World {
    int argc = 1;
    char name[5] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    tw::net::ServerClient client{"http://127.0.0.1:1", nullptr,
                                 std::make_shared<tw::storage::Vault>(), "fuzz"};
    std::shared_ptr<Factory> factory = std::make_shared<Factory>();
    std::string key = tw::net::ServerClient::randomKey();
    QByteArray keyBytes = tw::net::ServerClient::keyBytes(key);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    auto transfer = std::make_unique<tw::p2p::PeerTransfer>(world.client, world.factory);
    auto fetching = transfer->fetch("t", "g", "dev-pair", world.key, {}, 60000);
    Connection* connection = world.factory->last;
    connection->arrive();
    std::size_t at = 0;
    while (at + 3 <= size && transfer->hasIncoming("t")) {
        const std::uint8_t kind = data[at];
        const std::size_t length = std::min<std::size_t>(
            size - at - 3, static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]);
        QByteArray bytes(reinterpret_cast<const char*>(data + at + 3),
                         static_cast<qsizetype>(length));
        at += 3 + length;
        switch (kind % 3) {
        case 0:
            Q_EMIT connection->channel->textReceived(bytes);
            break;
        case 1:
            Q_EMIT connection->channel->binaryReceived(bytes);
            break;
        default: {
            const std::uint64_t index = bytes.isEmpty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
            Q_EMIT connection->channel->binaryReceived(tw::crypto::sealLocal(
                world.keyBytes, bytes, tw::crypto::fileChunkLabel("t", index)));
        }
        }
    }
    transfer.reset(); // ends a fetch still waiting
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
