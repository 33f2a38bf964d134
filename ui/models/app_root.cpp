#include "ui/models/app_root.h"

#include "p2p/gst_peer_connection.h"
#include "storage/open_history_store.h"
#include "ui/logging.h"

#include <QLoggingCategory>
#include <QTimer>

namespace tw::ui {

namespace {
constexpr int kWarmUpDelayMs = 1500;
constexpr int kServedCheckMs = 15000;
} // namespace

AppRoot::AppRoot(QObject* parent)
    : QObject(parent) {
    m_servedCheck.setInterval(kServedCheckMs);
    connect(&m_servedCheck, &QTimer::timeout, this, &AppRoot::updateServedDocuments);
}

AppRoot::~AppRoot() {
    // The transfer belongs to the session and goes before the client it listens to.
    m_transfer.reset();
}

void AppRoot::setHost(HostBridge* host) {
    if (m_host == host) {
        return;
    }
    m_host = host;
    Q_EMIT hostChanged();
    if (m_host) {
        connect(m_host, &HostBridge::quitWithdrawingRequested, this,
                &AppRoot::quitWithdrawingDocuments);
    }
    if (m_complete && !m_started && m_host) {
        start();
    }
}

void AppRoot::componentComplete() {
    m_complete = true;
    if (!m_started && m_host) {
        start();
    }
}

QString AppRoot::displayName() const {
    return m_client && m_client->session() ? QString::fromStdString(m_client->session()->username)
                                           : QString();
}

std::shared_ptr<storage::HostCommands> AppRoot::commands() const {
    return m_host ? m_host->commands() : nullptr;
}

void AppRoot::setView(const QString& view) {
    if (m_view != view) {
        m_view = view;
        Q_EMIT viewChanged();
    }
}

QCoro::Task<void> AppRoot::start() {
    m_started = true;
    QPointer<AppRoot> self(this);
    m_vault = std::make_shared<storage::Vault>(m_host->commands());
    m_holder = std::make_shared<storage::HistoryStoreHolder>();
    m_client = std::make_unique<net::ServerClient>(
        m_host->serverUrl(), std::make_shared<storage::ForwardingHistoryStore>(m_holder), m_vault,
        net::deviceLabel());
    m_rtc = std::make_shared<p2p::GstPeerConnectionFactory>(
        p2p::GstPeerOptions{m_host->stunHost(), m_host->loopbackOnly()});
    bool restored = false;
    try {
        restored = co_await m_client->restore();
    } catch (const std::exception& e) {
        // An unreadable vault entry: the user signs in again.
        qCWarning(lcUi) << "session not restored:" << e.what();
    }
    if (!self) {
        co_return;
    }
    if (restored) {
        co_await enterSession();
        co_return;
    }
    setView(QStringLiteral("auth"));
}

QCoro::Task<void> AppRoot::enterSession() {
    QPointer<AppRoot> self(this);
    const std::uint64_t generation = m_client->sessionGeneration();
    try {
        std::shared_ptr<storage::HistoryStore> store = co_await storage::openHistoryStore(
            m_vault, m_client->session()->userId, m_host->dataFolder());
        if (!self || m_client->sessionGeneration() != generation) {
            co_return; // the session ended while its store was opening
        }
        m_holder->place(std::move(store));
    } catch (const std::exception& e) {
        qCWarning(lcUi) << "history not opened:" << e.what();
        if (self) {
            setView(QStringLiteral("auth"));
        }
        co_return;
    }
    const std::shared_ptr<storage::HistoryStore> store = m_holder->store();
    m_transfer = std::make_unique<p2p::PeerTransfer>(*m_client, m_rtc);
    storage::PartialDownloads partials(m_host->dataFolder(), m_client->session()->userId);
    partials.removeOlderThan(storage::kPartialDownloadLifetime);
    m_transfer->setPartialDownloads(std::move(partials));
    m_transfer->keepOffersIn(store);
    connect(m_transfer.get(), &p2p::PeerTransfer::offersChanged, this,
            &AppRoot::updateServedDocuments);
    try {
        // Offered again as they were: the same ids and keys the group already has.
        co_await m_transfer->restoreKeptOffers();
    } catch (const std::exception& e) {
        qCWarning(lcUi) << "kept offers not restored:" << e.what();
    }
    if (!self || m_client->sessionGeneration() != generation) {
        co_return;
    }
    m_servedCheck.start();
    updateServedDocuments();
    setView(QStringLiteral("app"));
    // Once the window is up, the first connection's set-up cost is paid in the
    // background, long before a first transfer needs it.
    if (!m_warmedUp) {
        m_warmedUp = true;
        QTimer::singleShot(kWarmUpDelayMs, this, [this] { m_rtc->warmUp(); });
    }
}

void AppRoot::signedIn() {
    if (!m_client || !m_client->session()) {
        return;
    }
    enterSession();
}

void AppRoot::logout(bool withdrawing) {
    leaveSession(withdrawing);
}

void AppRoot::updateServedDocuments() {
    const int served = m_transfer ? static_cast<int>(m_transfer->servedDocumentCount()) : 0;
    if (served != m_servedDocuments) {
        m_servedDocuments = served;
        Q_EMIT servedDocumentsChanged();
    }
    if (m_host) {
        m_host->setServedDocuments(served);
    }
}

void AppRoot::quitWithdrawingDocuments() {
    withdrawAndQuit();
}

QCoro::Task<void> AppRoot::withdrawDocuments() {
    if (!m_transfer) {
        co_return;
    }
    try {
        co_await m_transfer->withdrawDocuments();
    } catch (const std::exception& e) {
        // Not served any more all the same; the record may come back at the next sign-in.
        qCWarning(lcUi) << "kept offers not withdrawn:" << e.what();
    }
}

QCoro::Task<void> AppRoot::withdrawAndQuit() {
    QPointer<AppRoot> self(this);
    co_await withdrawDocuments();
    if (self && m_host) {
        m_host->quit();
    }
}

QCoro::Task<void> AppRoot::leaveSession(bool withdrawing) {
    if (!m_client || m_leaving) {
        co_return; // one sign-out at a time: a second would end the next session
    }
    m_leaving = true;
    QPointer<AppRoot> self(this);
    Q_EMIT sessionEnding();
    if (!self) {
        co_return;
    }
    std::optional<storage::PartialDownloads> partials;
    if (m_transfer) {
        partials = m_transfer->partialDownloads();
    }
    if (withdrawing) {
        co_await withdrawDocuments();
        if (!self) {
            co_return;
        }
    }
    // The session's offers end with it, before anything else can reach them;
    // its downloads under way go with it.
    m_transfer.reset();
    m_servedCheck.stop();
    updateServedDocuments();
    if (partials) {
        partials->removeAll();
    }
    try {
        co_await m_client->logout();
    } catch (const std::exception& e) {
        qCWarning(lcUi) << "vault not updated at sign-out:" << e.what();
    }
    if (!self) {
        co_return;
    }
    m_leaving = false;
    if (m_client->session()) {
        co_return; // someone signed in meanwhile: theirs is the store now
    }
    // Nothing of the last user stays reachable until the next one signs in.
    m_holder->place(nullptr);
    setView(QStringLiteral("auth"));
}

} // namespace tw::ui
