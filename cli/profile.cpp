/*
 * Builds one command-line identity in stages: the vault and client in the constructor, the history
 * store once a user is known, the peer-to-peer side on first use. The client gets a forwarding
 * store over m_holder, which openHistory() fills later. So resume() or openHistory() belongs
 * before transfer(), which takes the store held at that moment. Waiting is done in coroutines that
 * need a running Qt event loop to go on.
 */
#include "cli/profile.h"

#include "cli/terminal.h"
#include "core/error.h"
#include "p2p/gst_peer_connection.h"
#include "storage/open_history_store.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tw::cli {

namespace {

constexpr int kSyncLimitMs = 30000;

} // namespace

Profile::Profile(ProfileOptions options)
    : m_options(std::move(options)) {
    if (!QDir().mkpath(m_options.folder)) {
        throw Error("Dossier de profil impossible à créer : " + m_options.folder.toStdString());
    }
    QFile::setPermissions(m_options.folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const crypto::SecretText passphrase =
        readSecret("TARNWELL_PASSPHRASE", "Phrase de passe du profil : ");
    m_file = std::make_shared<FileVault>(QDir(m_options.folder).filePath("vault.json"), passphrase);
    m_vault = std::make_shared<storage::Vault>(m_file);
    m_holder = std::make_shared<storage::HistoryStoreHolder>();
    m_client = std::make_unique<net::ServerClient>(
        m_options.serverUrl, std::make_shared<storage::ForwardingHistoryStore>(m_holder), m_vault,
        net::deviceLabel() + " (ligne de commande)");
}

Profile::~Profile() {
    // The transfer listens to the client: it goes first.
    m_transfer.reset();
}

QCoro::Task<void> Profile::resume() {
    const bool restored = co_await m_client->restore();
    if (!restored) {
        throw Error("Non connecté : lance d'abord « tarnwell-cli login » ou « register »");
    }
    co_await openHistory();
}

// Needs a session: its user id is read without a test.
QCoro::Task<void> Profile::openHistory() {
    std::shared_ptr<storage::HistoryStore> store =
        co_await storage::openHistoryStore(m_vault, m_client->session()->userId, m_options.folder);
    m_holder->place(std::move(store));
}

const std::shared_ptr<p2p::GstPeerConnectionFactory>& Profile::rtc() {
    if (!m_rtc) {
        m_rtc = std::make_shared<p2p::GstPeerConnectionFactory>(
            p2p::GstPeerOptions{m_options.stunHost, m_options.loopbackOnly});
    }
    return m_rtc;
}

void Profile::warmUpTransfers() {
    if (m_warmingUp) {
        return;
    }
    // Set before the start, because a warm-up that ends without suspending clears it at once.
    m_warmingUp = true;
    // The lambda captures nothing: its closure is gone after this statement while the coroutine
    // may go on, whereas parameters are kept in the coroutine's frame. guard turns null once the
    // client is destroyed, and self is then left alone.
    [](QPointer<QObject> guard, Profile* self,
       std::shared_ptr<p2p::GstPeerConnectionFactory> rtc) -> QCoro::Task<void> {
        co_await rtc->warmUp();
        if (guard) {
            self->m_warmingUp = false;
        }
    }(m_client.get(), this, rtc());
}

void Profile::finishWarmUp() {
    constexpr std::chrono::milliseconds kLimit{5000};
    constexpr std::chrono::milliseconds kTick{20};
    QEventLoop loop;
    // The coroutine can only resume while events are delivered, hence the local loop. 250 turns of
    // 20 ms make up the limit; with no warm-up under way it returns at once.
    for (std::chrono::milliseconds waited{0}; m_warmingUp && waited < kLimit; waited += kTick) {
        QTimer::singleShot(kTick, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

p2p::PeerTransfer& Profile::transfer() {
    if (!m_transfer) {
        m_transfer = std::make_unique<p2p::PeerTransfer>(*m_client, rtc());
        // Done only when the transfer is made: without a session at that point, later calls do not
        // add these.
        if (const auto& session = m_client->session()) {
            storage::PartialDownloads partials(m_options.folder, session->userId);
            partials.removeOlderThan(storage::kPartialDownloadLifetime);
            m_transfer->setPartialDownloads(std::move(partials));
            m_transfer->keepOffersIn(m_holder->store());
        }
    }
    return *m_transfer;
}

QCoro::Task<void> Profile::sync() {
    bool online = false;
    // Registered before connecting, so that the first state change is not missed. It refers to a
    // local variable, so both ways out call remove().
    const auto remove = m_client->on([&online](const net::ClientEvent& event) {
        if (const auto* connection = std::get_if<net::ConnectionEvent>(&event)) {
            online = connection->state == "online";
        }
    });
    m_client->connectChannel();
    // The drain starts with "ready" and is over once the client no longer syncs.
    constexpr std::chrono::milliseconds kTick{20};
    std::chrono::milliseconds waited{0};
    // Being online is required as well, so that a client not yet connected does not pass for
    // drained. The limit counts ticks: 30000 / 20 = 1500.
    while (!(online && !m_client->isSyncing())) {
        if (waited >= std::chrono::milliseconds(kSyncLimitMs)) {
            remove();
            throw Error("Serveur injoignable : boîte de réception non relevée");
        }
        co_await QCoro::sleepFor(kTick);
        waited += kTick;
    }
    remove();
}

} // namespace tw::cli
