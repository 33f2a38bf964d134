#pragma once

// Signed-in devices against the reference server, online, each with its own
// PeerTransfer over real webrtcbin connections on loopback.

#include "client_device.h"
#include "common/wait_until.h"
#include "crypto/encoding.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/peer_transfer.h"
#include "p2p/sharing.h"
#include "server_fixture.h"

#include <QCoreApplication>
#include <QFile>

namespace tw::test {

// The bytes of a file a test reads back (small ones).
inline QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the bytes of every document a test saves.
class KeptDocuments final : public p2p::DocumentSaver {
public:
    QCoro::Task<void> save(QString checked, QString, QString) override {
        saved.push_back(bytesOf(checked));
        co_return;
    }
    std::vector<QByteArray> saved;
};

struct TransferDevice {
    std::unique_ptr<ClientDevice> device;
    std::unique_ptr<p2p::PeerTransfer> transfer;

    net::ServerClient& client() const { return *device->client; }
    const std::string& deviceId() const { return client().session()->deviceId; }
    const std::string& userId() const { return client().session()->userId; }
};

class TransferTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        rtc =
            std::make_shared<p2p::GstPeerConnectionFactory>(p2p::GstPeerOptions{"127.0.0.1", true});
    }

    // What the devices of a test left to the event loop (connections released
    // later, a sender waiting for room in its channel) ends before the next test.
    void TearDown() override {
        waitUntil([] { return false; }, 60);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServerTest::TearDown();
    }

    // `host` names the server as this device reaches it (another name than
    // 127.0.0.1 goes through a proxy, when one is set).
    // `at` is the port of another node than the test's server. The display name is
    // "Nom de <username>" unless given.
    TransferDevice signedIn(const std::string& username, p2p::TransferTimings timings = {},
                            const std::string& host = "127.0.0.1", quint16 at = 0,
                            const std::string& displayName = {}) {
        TransferDevice d;
        d.device =
            std::make_unique<ClientDevice>("http://" + host + ":" + std::to_string(at ? at : port));
        run(d.device->client->registerAccount(
            username, displayName.empty() ? "Nom de " + username : displayName,
            "motdepasse-solide"));
        d.device->openStore();
        d.device->client->connectChannel();
        EXPECT_TRUE(waitUntil([&] {
            const auto states = d.device->connectionStates();
            return !states.empty() && states.back() == "online";
        }));
        d.transfer = std::make_unique<p2p::PeerTransfer>(*d.device->client, rtc, timings);
        return d;
    }

    static TestUser asTestUser(const TransferDevice& d) {
        const auto& s = *d.client().session();
        return TestUser{s.username, s.token, s.userId, s.deviceId,
                        run(d.device->client->deviceKeys())};
    }

    // A group administered by `admin` with these members.
    std::string groupOf(const TransferDevice& admin,
                        std::initializer_list<const TransferDevice*> members) {
        const TestUser owner = asTestUser(admin);
        std::string group = createGroup(owner, buyCommunity(owner).id);
        for (const TransferDevice* member : members) {
            addToGroup(owner, group, asTestUser(*member));
        }
        return group;
    }

    std::shared_ptr<p2p::GstPeerConnectionFactory> rtc;
};

} // namespace tw::test
