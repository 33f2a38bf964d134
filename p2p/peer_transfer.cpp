/*
 * Moves documents between devices over a WebRTC data channel, using the server client's signals to
 * set the channel up. A fetch stores an Incoming under the document's id, sends a request signal
 * and waits on a FetchOutcome; on the other device serveRequest answers with a connection
 * description, and once the channel opens, send passes a header and then the sealed chunks, which
 * the Incoming opens into the fetch's sink. Incoming signals are queued and handled one after
 * another, so that a later one never overtakes one still awaiting. The coroutines share the maps
 * of offers, incoming and outgoing transfers with plain callbacks, so after a co_await they check
 * that the object and their entry still exist before touching them.
 */
#include "p2p/peer_transfer.h"

#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "net/api.h"
#include "p2p/logging.h"
#include "p2p/transfer_protocol.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <chrono>

namespace tw::p2p {

namespace {

// Reserved at once from the header, up to this: a header can lie.
constexpr qsizetype kMaxReserve = 524288000 + kChunkSize;

// The relay's credentials are asked for again this long before they expire, at most.
constexpr qint64 kIceRenewalMarginMs = 300000;

// How one fetch ends, waited for by its coroutine; outlives the transfer entry.
class FetchOutcome : public QObject {
    Q_OBJECT

public:
    // The first result wins: a later call changes nothing and emits nothing, so a waiting fetch
    // sees a single ending.
    void settle(std::string error, IcePath path) {
        if (m_done) {
            return;
        }
        m_done = true;
        m_error = std::move(error);
        m_path = path;
        // Emitted last, because the coroutine it wakes reads the error and the path straight away.
        Q_EMIT finished();
    }
    [[nodiscard]] bool isDone() const { return m_done; }
    [[nodiscard]] IcePath path() const { return m_path; }
    // An empty text means success; anything else is thrown in the coroutine that waits for the
    // fetch.
    void check() const {
        if (!m_error.empty()) {
            throw Error(m_error);
        }
    }

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
    std::string m_error;
    IcePath m_path = IcePath::Unknown;
};

// The whole content in memory, joined once: room for all of it from the header.
class MemorySink final : public FetchSink {
public:
    void begin(std::uint64_t, std::uint64_t chunks, std::optional<std::uint64_t> size) override {
        // The chunk count is capped before the multiplication, so a huge announced count cannot
        // overflow it. Rounding up to a whole chunk can put this slightly above kMaxReserve, which
        // is why the final minimum includes that limit too.
        const qsizetype upperBound = static_cast<qsizetype>(
            std::min<std::uint64_t>(chunks, kMaxReserve / kChunkSize + 1) * kChunkSize);
        // With 48 KiB chunks, a header of 3 chunks and 100000 bytes reserves 100000; the same
        // header without a size reserves 3 × 49152 = 147456. This is only room set aside: write
        // still grows the array if more arrives.
        const qsizetype announced =
            size ? static_cast<qsizetype>(std::min<std::uint64_t>(*size, kMaxReserve)) : upperBound;
        content.clear();
        content.reserve(std::min({announced, upperBound, kMaxReserve}));
    }
    void write(QByteArrayView chunk) override { content.append(chunk); }

    QByteArray content;
};

// A change to the kept offers, written down without holding up what asked for it.
QCoro::Task<void> keptInTheBackground(QCoro::Task<void> change) {
    // The task is owned by this coroutine's frame, and a QCoro task runs on when its caller drops
    // it, so callers need not await. Nobody would see an exception from it, hence the catch here.
    try {
        co_await std::move(change);
    } catch (const std::exception& e) {
        qCDebug(lcP2p) << "kept offers not updated:" << e.what();
    }
}

} // namespace

// The receiving side of one fetch.
class PeerTransfer::Incoming : public QObject {
public:
    // The silence timer starts here, before the connection is even created, so the limit also
    // covers signalling and the wait for the header. A request that gets no reply ends with
    // kNoAnswerText.
    Incoming(std::string id, std::string fromDeviceId, crypto::SecretBytes key,
             std::shared_ptr<FetchSink> sink, Progress progress, int silenceMs,
             std::shared_ptr<FetchOutcome> outcome, std::function<void(Incoming*)> ended)
        : id(std::move(id))
        , fromDeviceId(std::move(fromDeviceId))
        , m_key(std::move(key))
        , m_sink(std::move(sink))
        , m_asked(m_sink->resumeFrom())
        , m_progress(std::move(progress))
        , m_outcome(std::move(outcome))
        , m_ended(std::move(ended)) {
        m_silence.setSingleShot(true);
        m_silence.setInterval(silenceMs);
        QObject::connect(&m_silence, &QTimer::timeout, this, [this] { end(kNoAnswerText); });
        m_silence.start();
    }

    // Both connections use this object as their context, so they go away with it and no late
    // message reaches a deleted Incoming.
    void attach(DataChannel* channel) {
        QObject::connect(channel, &DataChannel::textReceived, this,
                         [this](const QByteArray& text) { onText(text); });
        QObject::connect(channel, &DataChannel::binaryReceived, this,
                         [this](const QByteArray& blob) { onChunk(blob); });
        // A channel closed before the last chunk ends nothing: the time limit does.
    }

    // Ends the fetch, once: with no text on success, with the failure's otherwise.
    void end(std::string error) {
        if (m_done) {
            return;
        }
        // Set before anything is closed or reported, so that a signal or callback coming back here
        // during the steps below returns at once.
        m_done = true;
        m_silence.stop();
        // Asked before close(), while the connection still has its chosen ICE pair.
        const IcePath path = connection ? connection->path() : IcePath::Unknown;
        if (connection) {
            connection->close();
        }
        m_outcome->settle(std::move(error), path);
        if (m_ended) {
            // endIncoming takes this object out of the map and schedules its deletion, so this
            // stays the last step. The outcome is settled before it and does not depend on this
            // object, being shared with the waiting coroutine.
            m_ended(this);
        }
    }

    // The first chunk this fetch asks for.
    [[nodiscard]] std::uint64_t asked() const { return m_asked; }

    const std::string id;
    const std::string fromDeviceId;
    std::unique_ptr<PeerConnection> connection;

private:
    void onText(const QByteArray& text) {
        // m_expected doubles as the mark that a header was accepted; later texts are ignored,
        // including a refusal sent after it.
        if (m_done || m_expected) {
            return; // one header per fetch
        }
        const ChannelText read = readChannelText(text);
        if (read.refusal) {
            end(*read.refusal);
            return;
        }
        if (!read.chunks) {
            return; // not JSON, or not a header: the time limit decides
        }
        // No `first`: a sender that does not resume, starting from the beginning.
        const std::uint64_t first = read.first.value_or(0);
        // The sender may start earlier than asked, but not later, since that would leave a gap in
        // the sink. Having asked for chunk 10 of 20, a start at 0 or 10 is accepted and one at 12
        // is refused. When a size is given, it must also yield the announced number of chunks; it
        // is clamped first so that the cast to a signed type cannot wrap.
        if (first > *read.chunks || first > m_asked ||
            (read.size &&
             chunkCount(static_cast<qsizetype>(std::min<std::uint64_t>(
                 *read.size, std::numeric_limits<qsizetype>::max()))) != *read.chunks)) {
            end(kBadHeaderText);
            return;
        }
        try {
            // The sink learns the starting chunk before any data and may throw, in which case its
            // message becomes the fetch's error. m_expected is set only after this succeeds.
            m_sink->begin(first, *read.chunks, read.size);
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        m_expected = read.chunks;
        // Counting starts at the sender's first chunk, not at zero, because the count is also the
        // index used in the label of the next chunk.
        m_received = first;
        m_silence.start();
        // Nothing is left to send when a resumed document was already whole, for example first 3
        // of 3 chunks. No chunk will come to trigger the end, so it happens here.
        if (m_received == *m_expected) {
            end({});
        }
    }

    void onChunk(const QByteArray& blob) {
        if (m_done) {
            return;
        }
        if (!m_expected || m_received >= *m_expected) {
            end(kBadChunkText); // a chunk before the header, or past the last
            return;
        }
        std::size_t opened = 0;
        try {
            // The label is built from the document's id and the index expected next, as send does
            // when sealing. Both sides must therefore count in step. A chunk that does not open
            // ends the whole fetch, and nothing of it reaches the sink.
            opened = crypto::openLocalInto(m_key.view(), blob,
                                           crypto::fileChunkLabel(id, m_received), m_plain);
        } catch (const std::exception&) {
            end(kBadChunkText);
            return;
        }
        try {
            // Just the opened length is passed on: m_plain is reused between chunks and may hold
            // more room than the last, shorter chunk fills. The view is valid only during this
            // call, as the next chunk overwrites the buffer.
            m_sink->write(QByteArrayView(m_plain.data(), static_cast<qsizetype>(opened)));
        } catch (const std::exception& e) {
            end(e.what());
            return;
        }
        ++m_received;
        m_silence.start(); // progress: the time limit starts again
        if (m_progress) {
            // The callback is the caller's code and may destroy the transfer, and this object with
            // it. No member may be touched afterwards unless the pointer still holds.
            QPointer<Incoming> self(this);
            // Chunks already held before a resumption count as done: starting at 2 of 4, the first
            // chunk received reports 3 / 4 = 0.75.
            m_progress(static_cast<double>(m_received) / static_cast<double>(*m_expected));
            if (!self) {
                return;
            }
        }
        // If the callback already ended the fetch, end() returns without doing anything.
        if (m_received == *m_expected) {
            end({});
        }
    }

    crypto::SecretBytes m_key;
    std::shared_ptr<FetchSink> m_sink;
    // Must stay declared after m_sink: members are initialised in declaration order, and this one
    // is read from the sink.
    std::uint64_t m_asked;
    Progress m_progress;
    std::shared_ptr<FetchOutcome> m_outcome;
    std::function<void(Incoming*)> m_ended;
    QTimer m_silence;
    std::optional<std::uint64_t> m_expected;
    std::uint64_t m_received = 0;
    std::string m_plain; // one chunk's room, used again for every chunk
    bool m_done = false;
};

// The sending side of one request.
class PeerTransfer::Outgoing : public QObject {
public:
    std::unique_ptr<PeerConnection> connection;
    // Belongs to the connection above, so it is valid only as long as that is.
    DataChannel* channel = nullptr;
    // Bounds the wait for the channel to open, is stopped while sending, and is started again to
    // leave time for the last messages before closing.
    QTimer releaseTimer;
};

PeerTransfer::PeerTransfer(net::ServerClient& client, std::shared_ptr<PeerConnectionFactory> rtc,
                           TransferTimings timings, QObject* parent)
    : QObject(parent)
    , m_client(&client)
    , m_generation(client.sessionGeneration())
    , m_rtc(std::move(rtc))
    , m_timings(timings) {
    // Bound to this object's life, and to the session it was made in.
    client.on(this, [this](const net::ClientEvent& event) {
        // Events are ignored once the client's session generation differs from the one recorded
        // above, so an object left from an earlier session neither answers requests nor withdraws
        // offers.
        if (const auto* signal = std::get_if<net::SignalEvent>(&event);
            signal && sessionIsCurrent()) {
            onSignal(*signal);
        } else if (const auto* messages = std::get_if<net::MessagesEvent>(&event);
                   messages && !messages->withdrawnFiles.empty() && sessionIsCurrent()) {
            withdrawDeleted(messages->withdrawnFiles);
        }
    });
}

PeerTransfer::~PeerTransfer() {
    // Comes first: it silences signalTo and makes the coroutines that resume from here on give up.
    m_dying = true;
    m_signals.clear();
    // Moved to a local map because end() calls endIncoming, which erases from m_incoming. It finds
    // no entry there, so the loop's iterators stay valid and the local map does the deleting.
    auto incoming = std::move(m_incoming);
    for (auto& [id, transfer] : incoming) {
        // Settles the outcome, so the coroutine waiting in fetchInto throws this text instead of
        // waiting for ever.
        transfer->end(kSessionEndedText);
    }
    for (auto& [key, transfer] : m_outgoing) {
        transfer->connection->close();
    }
}

bool PeerTransfer::sessionIsCurrent() const {
    return m_client && m_client->sessionGeneration() == m_generation;
}

// Offers bytes held in memory. Unlike offerFile, it writes no record, emits no offersChanged and
// is not counted by servedDocumentCount. An earlier offer of the same id is replaced, while a send
// already running keeps its own pointer to the old one.
void PeerTransfer::offer(const std::string& id, const std::string& groupId, QByteArray bytes,
                         std::string_view keyBase64, std::optional<std::string> allowedUserId) {
    auto offer = std::make_shared<TransferOffer>();
    offer->bytes = std::move(bytes);
    offer->groupId = groupId;
    offer->key = crypto::SecretBytes(crypto::fromBase64(keyBase64));
    offer->allowedUserId = std::move(allowedUserId);
    m_offers[id] = std::move(offer);
}

QCoro::Task<void> PeerTransfer::offerFile(std::string id, std::string groupId, OfferedFile file,
                                          std::string keyBase64) {
    auto offer = std::make_shared<TransferOffer>();
    offer->file = std::move(file);
    offer->groupId = std::move(groupId);
    offer->key = crypto::SecretBytes(crypto::fromBase64(keyBase64));
    // The offer can be served from here on, before the record is written; a failure to write
    // reaches the awaiting caller but leaves the offer in place.
    m_offers[id] = offer;
    Q_EMIT offersChanged();
    co_await writeDown(std::move(id), std::move(offer));
}

void PeerTransfer::setPartialDownloads(storage::PartialDownloads partials) {
    m_partials = std::move(partials);
}

const storage::PartialDownloads& PeerTransfer::partialDownloads() {
    if (!m_partials) {
        // Without a folder set, partial files go to a temporary one, made on first use and kept as
        // a member: QTemporaryDir deletes its folder when destroyed, so it must outlive the
        // downloads in it. Setting a folder later replaces the value returned by earlier calls.
        m_partialsFallback = std::make_unique<QTemporaryDir>();
        m_partials.emplace(m_partialsFallback->path());
    }
    return *m_partials;
}

bool PeerTransfer::hasOffer(const std::string& id) const {
    return m_offers.count(id) != 0;
}

bool PeerTransfer::isServed(const std::string& id) const {
    const auto found = m_offers.find(id);
    // Offers made from bytes are served as long as they are listed; a file must also still look as
    // it did when offered. send does a fuller check by opening it.
    return found != m_offers.end() &&
           (!found->second->file || looksAsOffered(*found->second->file));
}

std::size_t PeerTransfer::servedDocumentCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_offers.begin(), m_offers.end(), [](const auto& entry) {
            return entry.second->file && looksAsOffered(*entry.second->file);
        }));
}

void PeerTransfer::keepOffersIn(std::shared_ptr<storage::HistoryStore> store) {
    m_keptIn = std::move(store);
}

QCoro::Task<void> PeerTransfer::writeDown(std::string id,
                                          std::shared_ptr<const TransferOffer> offer) {
    // A local copy keeps the store alive across the co_await, even if keepOffersIn swaps it
    // meanwhile.
    const std::shared_ptr<storage::HistoryStore> store = m_keptIn;
    // Only files are written down: an offer made from bytes has no path to find it by again.
    if (!store || !offer->file) {
        co_return;
    }
    const OfferedFile& file = *offer->file;
    storage::KeptOffer kept{std::move(id),
                            offer->groupId,
                            file.path.toStdString(),
                            file.size,
                            file.modified.toMSecsSinceEpoch(),
                            file.sha256,
                            crypto::toBase64(offer->key.view())};
    co_await store->keepOffer(std::move(kept));
}

QCoro::Task<void> PeerTransfer::forgetKept(std::optional<std::string> id) {
    if (const std::shared_ptr<storage::HistoryStore> store = m_keptIn) {
        co_await store->forgetOffers(std::move(id));
    }
}

QCoro::Task<std::size_t> PeerTransfer::restoreKeptOffers() {
    const std::shared_ptr<storage::HistoryStore> store = m_keptIn;
    if (!store) {
        co_return std::size_t{0};
    }
    QPointer<PeerTransfer> self(this);
    // Other code runs during this wait, so offers may have been added before the loop below
    // starts.
    const std::vector<storage::KeptOffer> kept = co_await store->keptOffers();
    if (!self || m_dying) {
        co_return std::size_t{0};
    }
    std::size_t restored = 0;
    for (const storage::KeptOffer& record : kept) {
        const QByteArray key = crypto::fromBase64(record.key);
        // A record whose key has the wrong length is skipped, and an offer made in this session
        // takes precedence over the kept one of the same id.
        if (key.size() != crypto::kLocalKeySize || m_offers.count(record.id) != 0) {
            continue;
        }
        auto offer = std::make_shared<TransferOffer>();
        // The file is not looked at here. One that was moved or changed is still listed, and is
        // dealt with when isServed or a request checks it.
        offer->file =
            OfferedFile{QString::fromStdString(record.path), record.size,
                        QDateTime::fromMSecsSinceEpoch(record.modifiedMs, Qt::UTC), record.sha256};
        offer->groupId = record.groupId;
        offer->key = crypto::SecretBytes(key);
        m_offers[record.id] = std::move(offer);
        ++restored;
    }
    Q_EMIT offersChanged();
    co_return restored;
}

QCoro::Task<void> PeerTransfer::withdrawDocuments() {
    // Offers made from bytes stay. The list changes at once, before the store is awaited, so no
    // new send starts from a withdrawn file; one that already holds its offer continues.
    std::erase_if(m_offers, [](const auto& entry) { return entry.second->file.has_value(); });
    Q_EMIT offersChanged();
    co_await forgetKept(std::nullopt);
}

void PeerTransfer::withdrawDeleted(const std::vector<std::string>& fileIds) {
    bool withdrawn = false;
    for (const std::string& id : fileIds) {
        const auto offer = m_offers.find(id);
        // Ids that were never offered here, or whose offer is made from bytes, are passed over.
        if (offer == m_offers.end() || !offer->second->file) {
            continue;
        }
        m_offers.erase(offer);
        withdrawn = true;
        // A failure leaves a kept record that the next session offers again, and
        // that no member can still ask for by its message.
        keptInTheBackground(forgetKept(id));
    }
    if (withdrawn) {
        Q_EMIT offersChanged();
    }
}

void PeerTransfer::noteFileFound(const std::string& id,
                                 const std::shared_ptr<const TransferOffer>& offer,
                                 const OpenedOffer& found) {
    const auto current = m_offers.find(id);
    // Opening the file took time, so the id may now have another offer. Comparing pointers, not
    // contents, makes sure that a verdict on the old file is never applied to a new offer.
    if (current == m_offers.end() || current->second != offer) {
        return; // replaced or withdrawn meanwhile
    }
    // A failure leaves the record as it was.
    if (found.state == OpenedOffer::State::Changed) {
        m_offers.erase(current);
        Q_EMIT offersChanged();
        keptInTheBackground(forgetKept(id));
    } else if (found.state == OpenedOffer::State::Touched) {
        // A new object is made instead of editing the old one, because other sends may hold the
        // same offer. It differs just in its modification time, so that the next check compares
        // with the time the file has now.
        auto described = std::make_shared<TransferOffer>();
        described->file = offer->file;
        described->file->modified = found.modified;
        described->groupId = offer->groupId;
        described->key = offer->key;
        current->second = described;
        Q_EMIT offersChanged();
        keptInTheBackground(writeDown(id, std::move(described)));
    }
}

void PeerTransfer::signalTo(const std::string& deviceId, const std::string& groupId,
                            const Json& payload) {
    // Payloads are dropped silently during destruction or after the session has changed, so
    // callers need not check.
    if (!m_dying && sessionIsCurrent()) {
        m_client->sendSignal(deviceId, groupId, payload);
    }
}

QCoro::Task<QByteArray> PeerTransfer::fetch(std::string id, std::string groupId,
                                            std::string fromDeviceId, std::string keyBase64,
                                            Progress progress, std::optional<int> silenceLimitMs) {
    auto sink = std::make_shared<MemorySink>();
    co_await fetchInto(std::move(id), std::move(groupId), std::move(fromDeviceId),
                       std::move(keyBase64), sink, std::move(progress), silenceLimitMs);
    // The sink is shared with the Incoming, which is finished by now; nothing else writes to the
    // content, so it can be moved out.
    co_return std::move(sink->content);
}

QCoro::Task<void> PeerTransfer::fetchInto(std::string id, std::string groupId,
                                          std::string fromDeviceId, std::string keyBase64,
                                          std::shared_ptr<FetchSink> sink, Progress progress,
                                          std::optional<int> silenceLimitMs) {
    const QByteArray keyBytes = crypto::fromBase64(keyBase64);
    if (keyBytes.size() != crypto::kLocalKeySize) {
        // Checked before anything is sent, so a bad key fails at once instead of after a whole
        // connection has been set up.
        throw Error(kBadChunkText); // no chunk could open under it
    }
    QPointer<PeerTransfer> self(this);
    const IceServers servers = co_await iceServers();
    if (!self || m_dying) {
        throw Error(kNoAnswerText);
    }
    if (const auto earlier = m_incoming.find(id); earlier != m_incoming.end()) {
        // Looked up after the wait above, since another fetch of this id may have started
        // meanwhile. Ending it erases its entry, so the new one below does not destroy an Incoming
        // that is still in use.
        earlier->second->end(kNoAnswerText); // a second fetch of one id replaces the first
    }
    auto outcome = std::make_shared<FetchOutcome>();
    auto incoming = std::make_unique<Incoming>(
        id, fromDeviceId, crypto::SecretBytes(keyBytes), std::move(sink), std::move(progress),
        silenceLimitMs.value_or(m_timings.fetchSilenceMs), outcome,
        [this](Incoming* ended) { endIncoming(ended); });
    Incoming* raw = incoming.get();
    raw->connection = m_rtc->create(servers);
    // The Incoming is the context of these connections, so the raw pointers and the captured this
    // are not used after it is deleted.
    connect(raw->connection.get(), &PeerConnection::localCandidate, raw,
            [this, id, fromDeviceId, groupId](const Json& candidate) {
                signalTo(fromDeviceId, groupId, iceSignal(id, "receiver", candidate));
            });
    connect(raw->connection.get(), &PeerConnection::lost, raw, [raw] { raw->end(kNoAnswerText); });
    connect(raw->connection.get(), &PeerConnection::dataChannelArrived, raw,
            [this, raw](DataChannel* channel) {
                raw->attach(channel);
                Q_EMIT fetchChannelArrived(QString::fromStdString(raw->id));
            });
    const std::uint64_t from = raw->asked();
    // Stored before the request goes out, because handle looks replies up in this map and drops
    // those without an entry.
    m_incoming[id] = std::move(incoming);
    signalTo(fromDeviceId, groupId, requestSignal(id, from));
    // The fetch may already have ended while the request was being sent. The finished signal would
    // then be past, and waiting for it would never return.
    if (!outcome->isDone()) {
        co_await qCoro(outcome.get(), &FetchOutcome::finished);
    }
    // Throws on failure, so the log line and fetchFinished below are reached for successful
    // fetches only.
    outcome->check();
    qCInfo(lcP2p, "fetch %s done, %s", id.c_str(), pathName(outcome->path()));
    if (self) {
        Q_EMIT fetchFinished(QString::fromStdString(id),
                             QString::fromLatin1(pathName(outcome->path())));
    }
}

QCoro::Task<IceServers> PeerTransfer::iceServers() {
    // Copies: QCoro's Task moves from a non-const lvalue given to co_return.
    if (!m_iceFresh.hasExpired() || !sessionIsCurrent()) {
        co_return IceServers(m_ice);
    }
    QPointer<PeerTransfer> self(this);
    try {
        const protocol::IceConfig config = co_await m_client->call(net::api::ice());
        if (!self) {
            co_return IceServers{};
        }
        m_ice = iceServersFrom(config);
        qCInfo(lcP2p, "ICE servers: %s and %zu relay address(es), for %lld s",
               m_ice.stunServer.empty() ? "the built-in STUN host" : m_ice.stunServer.c_str(),
               m_ice.turnServers.size(), static_cast<long long>(config.ttl));
        // Asked again a while before the relay's credentials expire.
        const qint64 ttlMs = std::max<std::int64_t>(config.ttl, 1) * 1000;
        m_iceFresh = QDeadlineTimer(ttlMs - std::min<qint64>(ttlMs / 4, kIceRenewalMarginMs));
    } catch (const net::ApiError& e) {
        if (!self) {
            co_return IceServers{};
        }
        if (e.status() == 404) {
            // A server that hands out none: STUN alone, for the whole session.
            m_ice = {};
            m_iceFresh = QDeadlineTimer(QDeadlineTimer::Forever);
        } else {
            // The old list and its expired timer stay, so the transfer goes on with what is known
            // and the next one asks again.
            qCWarning(lcP2p, "ICE servers not renewed: %s", e.what());
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return IceServers{};
        }
        qCWarning(lcP2p, "ICE servers not renewed: %s", e.what());
    }
    co_return IceServers(m_ice);
}

void PeerTransfer::endIncoming(Incoming* incoming) {
    const auto it = m_incoming.find(incoming->id);
    // The id may by now belong to a newer fetch, whose entry must not be removed by the ending of
    // the older one.
    if (it == m_incoming.end() || it->second.get() != incoming) {
        return;
    }
    // It may be inside one of its own channel's events: deleted from the event loop.
    it->second.release()->deleteLater();
    m_incoming.erase(it);
}

void PeerTransfer::onSignal(net::SignalEvent signal) {
    if (m_dying) {
        return;
    }
    // Queued even when nothing is being handled, so arrival order is kept. If a drain is already
    // running, perhaps suspended in a co_await, it picks this signal up itself.
    m_signals.push_back(std::move(signal));
    if (!m_draining) {
        drainSignals();
    }
}

QCoro::Task<void> PeerTransfer::drainSignals() {
    QPointer<PeerTransfer> self(this);
    m_draining = true;
    // self is tested first, because m_dying and m_signals cannot be read once the object is gone.
    // Handling one signal to its end before the next lets a description be set before the
    // candidates that follow it.
    while (self && !m_dying && !m_signals.empty()) {
        // Moved out and popped before the wait, since the queue can grow during it.
        net::SignalEvent signal = std::move(m_signals.front());
        m_signals.pop_front();
        try {
            co_await handle(std::move(signal));
        } catch (const std::exception& e) {
            // One signal that fails is dropped; the next ones still count.
            qCDebug(lcP2p) << "signal dropped:" << e.what();
        }
    }
    if (self) {
        m_draining = false;
    }
}

QCoro::Task<void> PeerTransfer::handle(net::SignalEvent signal) {
    const Json& payload = signal.payload;
    if (!payload.is_object()) {
        co_return;
    }
    const auto idField = payload.find("id");
    const auto kindField = payload.find("kind");
    if (idField == payload.end() || !idField->is_string() || kindField == payload.end() ||
        !kindField->is_string()) {
        co_return;
    }
    const std::string id = idField->get<std::string>();
    const std::string kind = kindField->get<std::string>();
    QPointer<PeerTransfer> self(this);
    // For use after a co_await, before touching any member.
    const auto alive = [&] { return self && !m_dying; };

    if (kind == "request") {
        // The id is passed as a copy of its own, as payload refers into the signal being moved
        // away. This returns once the connection description has been sent, not when the document
        // has.
        co_await serveRequest(std::move(signal), id);
    } else if (kind == "sdp") {
        // Only from the device this fetch asked.
        const auto it = m_incoming.find(id);
        const auto sdp = payload.find("sdp");
        // A description for an id not being fetched, or from another device than the one asked, is
        // dropped without a word.
        if (it == m_incoming.end() || it->second->fromDeviceId != signal.fromDeviceId ||
            sdp == payload.end()) {
            co_return;
        }
        // The fetch can end or be replaced while the connection is awaited. The iterator may then
        // be stale, so this pointer is what is checked afterwards.
        QPointer<Incoming> incoming(it->second.get());
        co_await incoming->connection->setRemoteDescription(*sdp);
        if (!alive() || !incoming) {
            co_return;
        }
        const Json answer = co_await incoming->connection->createAnswer();
        if (!alive() || !incoming) {
            co_return;
        }
        signalTo(signal.fromDeviceId, signal.groupId, answerSignal(id, answer));
    } else if (kind == "answer") {
        // Outgoing entries are keyed by document and device together, so two devices can fetch one
        // document at the same time, and an answer reaches only the connection made for the device
        // that sent it.
        const auto it = m_outgoing.find(id + signal.fromDeviceId);
        const auto sdp = payload.find("sdp");
        if (it != m_outgoing.end() && sdp != payload.end()) {
            co_await it->second->connection->setRemoteDescription(*sdp);
        }
    } else if (kind == "ice") {
        const auto candidate = payload.find("candidate");
        if (candidate == payload.end()) {
            co_return;
        }
        try {
            // The role names the side that sent the candidate: a sender's belongs to the fetch
            // here, any other to a document being sent from here.
            if (payload.value("role", Json()) == "sender") {
                const auto it = m_incoming.find(id);
                if (it != m_incoming.end() && it->second->fromDeviceId == signal.fromDeviceId) {
                    it->second->connection->addRemoteCandidate(*candidate);
                }
            } else if (const auto it = m_outgoing.find(id + signal.fromDeviceId);
                       it != m_outgoing.end()) {
                it->second->connection->addRemoteCandidate(*candidate);
            }
        } catch (const std::exception&) {
            // A candidate the connection rejects is ignored.
        }
    }
}

QCoro::Task<void> PeerTransfer::serveRequest(net::SignalEvent signal, std::string id) {
    const std::string key = id + signal.fromDeviceId;
    release(key, 0); // a new request from the same device replaces the earlier one
    QPointer<PeerTransfer> self(this);
    // An entry is added only after this wait. Signals arriving meanwhile stay queued, because this
    // runs within the drain.
    const IceServers servers = co_await iceServers();
    if (!self || m_dying) {
        co_return;
    }
    auto outgoing = std::make_unique<Outgoing>();
    // Ownership moves into the map further down; this pointer tells the callbacks and the rest of
    // this coroutine whether the entry still exists.
    QPointer<Outgoing> guard(outgoing.get());
    outgoing->connection = m_rtc->create(servers);
    const std::string to = signal.fromDeviceId;
    const std::string groupId = signal.groupId;
    connect(outgoing->connection.get(), &PeerConnection::localCandidate, outgoing.get(),
            [this, id, to, groupId](const Json& candidate) {
                signalTo(to, groupId, iceSignal(id, "sender", candidate));
            });
    // Created before the connection's offer, because a WebRTC description covers a data channel
    // only if one exists when it is made.
    outgoing->channel = outgoing->connection->createDataChannel(QString::fromLatin1(kChannelLabel));
    connect(outgoing->channel, &DataChannel::opened, outgoing.get(),
            [this, guard, id, groupId, fromUserId = signal.fromUserId,
             from = requestedFrom(signal.payload)] {
                if (guard) {
                    // The limit for opening no longer applies. Left running, it would cut off a
                    // send that takes longer than releaseUnopenedMs.
                    guard->releaseTimer.stop();
                    send(guard, id, groupId, fromUserId, from);
                }
            });
    outgoing->releaseTimer.setSingleShot(true);
    // The entry goes when its timer ends, or at once when the receiver is gone.
    const auto releaseNow = [this, key, guard] {
        const auto it = m_outgoing.find(key);
        // Under the same key there may already be a newer request's entry, which the end of an
        // older one must leave alone.
        if (guard && it != m_outgoing.end() && it->second.get() == guard) {
            release(key, 0);
        }
    };
    connect(&outgoing->releaseTimer, &QTimer::timeout, outgoing.get(), releaseNow);
    connect(outgoing->connection.get(), &PeerConnection::lost, outgoing.get(), releaseNow);
    connect(outgoing->channel, &DataChannel::closed, outgoing.get(), releaseNow);
    outgoing->releaseTimer.start(m_timings.releaseUnopenedMs);
    // Stored before createOffer is awaited, so that the timer or a lost connection can release the
    // entry during that wait; guard is then null and no description is sent.
    m_outgoing[key] = std::move(outgoing);

    const Json offer = co_await guard->connection->createOffer();
    if (!self || m_dying || !guard) {
        co_return;
    }
    signalTo(to, groupId, sdpSignal(id, offer));
}

QCoro::Task<void> PeerTransfer::send(QPointer<Outgoing> outgoing, std::string id,
                                     std::string groupId, std::string fromUserId,
                                     std::uint64_t from) {
    QPointer<PeerTransfer> self(this);
    const auto alive = [&] { return self && !m_dying && outgoing; };
    const auto found = m_offers.find(id);
    // Kept alive for the whole send, even if the offer is replaced meanwhile.
    const std::shared_ptr<const TransferOffer> offer =
        found != m_offers.end() ? found->second : nullptr;
    DataChannel* channel = outgoing->channel;
    const auto releaseAfter = [&](int ms) {
        // The entry is searched by pointer, so that a newer request under the same key is not
        // released by this send. Returning right after release matters, as it may have erased the
        // entry the loop stands on.
        for (auto& [k, value] : m_outgoing) {
            if (value.get() == outgoing) {
                release(k, ms);
                return;
            }
        }
    };
    try {
        // The refusal reads the same for an unknown id, another group, a user who is not allowed
        // or a file that has changed, so the asker cannot tell these cases apart.
        if (!offer || offer->groupId != groupId ||
            (offer->allowedUserId && *offer->allowedUserId != fromUserId)) {
            channel->sendText(QByteArray::fromStdString(json::dump(transferRefusal(kRefusalText))));
            releaseAfter(m_timings.releaseAfterRefusalMs);
            co_return;
        }
        // A file is served only while it is still what was offered.
        std::shared_ptr<QFile> file;
        if (offer->file) {
            const OpenedOffer found = co_await openOffered(*offer->file);
            if (!alive()) {
                co_return;
            }
            // Updates the list of offers to match the file. This send still uses its own pointer,
            // even if the offer was just removed or replaced.
            noteFileFound(id, offer, found);
            file = found.file;
            if (!file) {
                channel->sendText(
                    QByteArray::fromStdString(json::dump(transferRefusal(kRefusalText))));
                releaseAfter(m_timings.releaseAfterRefusalMs);
                co_return;
            }
        }
        const qsizetype size = file ? offer->file->size : offer->bytes.size();
        // Calculated from the size recorded in the offer, which the length check on each read
        // below holds the file to.
        const std::uint64_t chunks = chunkCount(size);
        // A resumption asks for the rest; one asking past the end gets everything.
        const std::uint64_t first = from <= chunks ? from : 0;
        if (file && !file->seek(static_cast<qint64>(first) * kChunkSize)) {
            throw Error("seek failed");
        }
        // Must go out before any chunk: the receiver treats a chunk without a header as an error.
        // The channel is ordered, so it also arrives first.
        channel->sendText(
            QByteArray::fromStdString(json::dump(transferHeader(chunks, size, first))));
        const QByteArrayView bytes(offer->bytes);
        QByteArray read;
        for (std::uint64_t i = first; i < chunks; ++i) {
            qint64 lowest = channel->bufferedAmount();
            QElapsedTimer sinceProgress;
            sinceProgress.start();
            // Waits while too much is queued, which keeps the whole document from piling up in the
            // channel's buffer.
            while (channel->bufferedAmount() > m_timings.maxBufferedBytes) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(m_timings.bufferPollMs));
                if (!alive()) {
                    co_return;
                }
                // Only a new lowest level counts as progress. With readings of 900, 700 and 800,
                // the clock restarts at 700 but not at 800.
                if (const qint64 buffered = channel->bufferedAmount(); buffered < lowest) {
                    lowest = buffered;
                    sinceProgress.restart();
                } else if (sinceProgress.elapsed() >= m_timings.sendStallMs) {
                    qCDebug(lcP2p) << "send stalled: receiver gone";
                    releaseAfter(0);
                    co_return;
                }
            }
            const qsizetype at = static_cast<qsizetype>(i) * kChunkSize;
            // All chunks are full except possibly the last: for 100000 bytes in 48 KiB chunks,
            // chunk 2 starts at 98304 and has 1696 bytes.
            const qsizetype length = std::min(kChunkSize, size - at);
            QByteArrayView chunk;
            if (!file) {
                chunk = bytes.sliced(at, length);
            } else {
                // Held in a variable outside the loop body, because chunk is merely a view into it
                // until it is sealed.
                read = file->read(length);
                if (read.size() != length) {
                    // Cut short since the check: the receiver's time limit ends the fetch.
                    qCDebug(lcP2p) << "offered file shorter than offered";
                    releaseAfter(m_timings.releaseAfterRefusalMs);
                    co_return;
                }
                chunk = read;
            }
            channel->sendBinary(
                crypto::sealLocal(offer->key.view(), chunk, crypto::fileChunkLabel(id, i)));
        }
        // The last chunks may still be queued, so the connection stays open for a while; it goes
        // earlier if the receiver closes the channel.
        releaseAfter(m_timings.closeAfterLastChunkMs);
    } catch (const std::exception& e) {
        qCDebug(lcP2p) << "send failed:" << e.what();
        if (alive()) {
            releaseAfter(m_timings.releaseAfterRefusalMs);
        }
    }
}

void PeerTransfer::release(const std::string& key, int afterMs) {
    const auto it = m_outgoing.find(key);
    if (it == m_outgoing.end()) {
        return;
    }
    // A positive delay leaves the entry in the map and restarts its timer, replacing any earlier
    // delay; the timer's end then calls back here with 0.
    if (afterMs > 0) {
        it->second->releaseTimer.start(afterMs);
        return;
    }
    std::unique_ptr<Outgoing> released = std::move(it->second);
    // Erased before closing, so that if closing sets off releaseNow, it finds no entry and does
    // not release it twice.
    m_outgoing.erase(it);
    released->connection->close();
    // It may be inside one of its own events: deleted from the event loop.
    released.release()->deleteLater();
}

} // namespace tw::p2p

#include "peer_transfer.moc"
