#pragma once

// Documents and shares of history, device to device: this device's offers,
// served to whoever asks and passes the checks, and fetches of other devices'
// offers, over WebRTC data channels set up through the server's signals.
// One PeerTransfer belongs to one signed-in session: signals of any other
// session never reach it, and dropping it ends its connections and fetches.

#include "crypto/secret_bytes.h"
#include "net/client_event.h"
#include "net/server_client.h"
#include "p2p/fetch_sink.h"
#include "p2p/offered_file.h"
#include "p2p/peer_connection.h"
#include "storage/history_store.h"
#include "storage/partial_downloads.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tw::p2p {

struct TransferTimings {
    // A fetch fails after this long without progress: from the request, and
    // again from every header or chunk received.
    int fetchSilenceMs = 30000;
    int closeAfterLastChunkMs = 60000;
    int bufferPollMs = 20;
    qint64 maxBufferedBytes = 4 * 1024 * 1024;
    // A send ends when the amount its channel has not sent yet stops falling for
    // this long: the receiver is gone, whether or not its connection says so.
    int sendStallMs = 30000;
    // A refused or failed send, and a channel that never opens, release the
    // sender's connection after these.
    int releaseAfterRefusalMs = 5000;
    int releaseUnopenedMs = 60000;
};

// What is offered: bytes held in memory (a share of history, made there), or a
// file read from the disk at each serve (a document).
struct TransferOffer {
    QByteArray bytes;
    std::optional<OfferedFile> file;
    std::string groupId;
    crypto::SecretBytes key;
    std::optional<std::string> allowedUserId;
};

class PeerTransfer : public QObject {
    Q_OBJECT

public:
    using Progress = std::function<void(double)>;

    PeerTransfer(net::ServerClient& client, std::shared_ptr<PeerConnectionFactory> rtc,
                 TransferTimings timings = {}, QObject* parent = nullptr);
    ~PeerTransfer() override;

    // Replaces any earlier offer of that id; sends nothing.
    void offer(const std::string& id, const std::string& groupId, QByteArray bytes,
               std::string_view keyBase64, std::optional<std::string> allowedUserId = {});
    // The same for a document's file, served while it stays as described (its
    // bytes are never held), and written down when offers are kept.
    QCoro::Task<void> offerFile(std::string id, std::string groupId, OfferedFile file,
                                std::string keyBase64);
    [[nodiscard]] bool hasOffer(const std::string& id) const;
    // Whether the offer is served now: held, and for a document, its file still
    // looks as offered.
    [[nodiscard]] bool isServed(const std::string& id) const;
    // How many documents are served now.
    [[nodiscard]] std::size_t servedDocumentCount() const;

    // Documents offered from now on are written down in the user's history, and
    // restoreKeptOffers() offers them again after the program restarted.
    void keepOffersIn(std::shared_ptr<storage::HistoryStore> store);
    // Gives how many kept documents are offered again.
    QCoro::Task<std::size_t> restoreKeptOffers();
    // Every document offer ends, kept ones included (shares of history stay).
    QCoro::Task<void> withdrawDocuments();

    // The content of another device's offer; fails with a text the user sees.
    QCoro::Task<QByteArray> fetch(std::string id, std::string groupId, std::string fromDeviceId,
                                  std::string keyBase64, Progress progress = {},
                                  std::optional<int> silenceLimitMs = {});
    // The same into a sink, asking only for the chunks it does not hold yet.
    // Progress counts the chunks held, those from before included.
    QCoro::Task<void> fetchInto(std::string id, std::string groupId, std::string fromDeviceId,
                                std::string keyBase64, std::shared_ptr<FetchSink> sink,
                                Progress progress = {}, std::optional<int> silenceLimitMs = {});

    // Where this session's downloads are written until they are whole: given by
    // the program (the profile's folder), else a temporary folder that goes
    // with this object.
    void setPartialDownloads(storage::PartialDownloads partials);
    [[nodiscard]] const storage::PartialDownloads& partialDownloads();

    // Queues one signal; signals are handled strictly one after another.
    void onSignal(net::SignalEvent signal);

    [[nodiscard]] bool hasIncoming(const std::string& id) const {
        return m_incoming.count(id) != 0;
    }
    [[nodiscard]] bool hasOutgoing(const std::string& id, const std::string& deviceId) const {
        return m_outgoing.count(id + deviceId) != 0;
    }
    [[nodiscard]] std::size_t outgoingCount() const { return m_outgoing.size(); }

Q_SIGNALS:
    // The data channel of a fetch has reached this device (for measurements).
    void fetchChannelArrived(const QString& transferId);
    // An offer began or ended, or a serve found its file changed.
    void offersChanged();
    // A fetch ended whole; `path` says how its bytes came: "direct" or "relay".
    void fetchFinished(const QString& transferId, const QString& path);

private:
    class Incoming;
    class Outgoing;

    // The STUN and relay servers of this session's connections, asked of the
    // server once and again before the relay's credentials expire.
    QCoro::Task<IceServers> iceServers();
    QCoro::Task<void> drainSignals();
    QCoro::Task<void> handle(net::SignalEvent signal);
    QCoro::Task<void> serveRequest(net::SignalEvent signal, std::string id);
    QCoro::Task<void> send(QPointer<Outgoing> outgoing, std::string id, std::string groupId,
                           std::string fromUserId, std::uint64_t from);
    void signalTo(const std::string& deviceId, const std::string& groupId, const Json& payload);
    void release(const std::string& key, int afterMs);
    [[nodiscard]] bool sessionIsCurrent() const;
    void endIncoming(Incoming* incoming);
    // What a serve found of an offered file: a changed file ends its offer, a
    // touched one is described anew.
    void noteFileFound(const std::string& id, const std::shared_ptr<const TransferOffer>& offer,
                       const OpenedOffer& found);
    QCoro::Task<void> writeDown(std::string id, std::shared_ptr<const TransferOffer> offer);
    QCoro::Task<void> forgetKept(std::optional<std::string> id);
    // Documents whose announcement their author deleted for everyone.
    void withdrawDeleted(const std::vector<std::string>& fileIds);

    QPointer<net::ServerClient> m_client;
    std::uint64_t m_generation;
    std::shared_ptr<PeerConnectionFactory> m_rtc;
    TransferTimings m_timings;
    std::optional<storage::PartialDownloads> m_partials;
    std::shared_ptr<storage::HistoryStore> m_keptIn;
    std::unique_ptr<QTemporaryDir> m_partialsFallback;
    std::map<std::string, std::shared_ptr<const TransferOffer>> m_offers;
    std::map<std::string, std::unique_ptr<Outgoing>> m_outgoing;
    std::map<std::string, std::unique_ptr<Incoming>> m_incoming;
    std::deque<net::SignalEvent> m_signals;
    IceServers m_ice;
    QDeadlineTimer m_iceFresh; // expired until first asked
    bool m_draining = false;
    bool m_dying = false; // set first thing in the destructor
};

} // namespace tw::p2p
