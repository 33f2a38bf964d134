/*
 * Passes realtime events between the nodes through PostgreSQL notifications. On the way out, the
 * hub hands an event to publish, which seals it and notifies the channel. On the way in, the
 * socket notifier wakes takeNotices, which hands other connections' notices to apply, and that
 * gives the events to the hub. m_readable is also the link's state: it is set while listening and
 * empty after a loss, when m_retry calls recover until resume listens again.
 */
#include "server/node_link.h"

#include "core/error.h"
#include "core/time_stamp.h"
#include "server/logging.h"

#include <QLoggingCategory>

namespace tw::server {

namespace {

constexpr auto kChannel = "tarnwell_events";
constexpr int kRetryMs = 1000;
// PostgreSQL refuses payloads of 8,000 bytes or more.
constexpr std::size_t kMaxNoticeBytes = 7'900;

// The secret every node seals its notices with: made by the first node to start,
// in a table that only the server's own role can read.
NoticeSeal sharedSeal(store::NodeEvents& events) {
    // The fresh key is only a proposal. The seal is made from the secret that comes back, so that
    // nodes starting later use the stored one.
    const auto secret = events.secret(NoticeSeal::newKeyHex());
    if (!secret) {
        throw Error("Secret des nœuds introuvable dans la base");
    }
    return NoticeSeal::fromHex(*secret);
}

} // namespace

NodeLink::NodeLink(sql::PostgresDatabase& db, store::NodeEvents& events, RealtimeHub& hub,
                   Metrics& metrics)
    : m_db(db)
    , m_events(events)
    , m_hub(hub)
    , m_metrics(metrics)
    , m_seal(sharedSeal(events)) {
    listen();
    m_retry.setInterval(kRetryMs);
    // Queued because a connection can be made again in the middle of a statement, and resume runs
    // statements of its own. It has to wait until control is back in the event loop.
    m_db.onReconnected(
        [this] { QMetaObject::invokeMethod(this, &NodeLink::resume, Qt::QueuedConnection); });
    connect(&m_retry, &QTimer::timeout, this, &NodeLink::recover);
    // Notices read while a statement ran are applied once its caller is done.
    m_db.onNoticesWaiting(
        [this] { QMetaObject::invokeMethod(this, &NodeLink::takeNotices, Qt::QueuedConnection); });
    m_hub.publishTo([this](const Json& event) { publish(event); });
}

NodeLink::~NodeLink() {
    // The hub and the database outlive this link: nothing of theirs calls it any more.
    m_hub.publishTo({});
    // These callbacks capture this link, so they are replaced by empty ones before it goes.
    m_db.onReconnected({});
    m_db.onNoticesWaiting({});
}

void NodeLink::stopWatching() {
    if (m_readable) {
        // deleteLater leaves the notifier alive until the event loop runs again, so it is disabled
        // first. Releasing it empties m_readable at once, and listening() then gives false.
        m_readable->setEnabled(false);
        m_readable.release()->deleteLater(); // may be inside its own signal
    }
}

void NodeLink::listen() {
    stopWatching();
    // LISTEN lasts only as long as its database session, so each new connection needs it again,
    // along with a notifier on its own socket. If it throws, m_readable stays empty.
    m_db.executeScript(std::string("LISTEN ") + kChannel);
    m_readable = std::make_unique<QSocketNotifier>(m_db.socket(), QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &NodeLink::takeNotices);
}

void NodeLink::recover() {
    try {
        // A false result resumes here; otherwise resume is left to the onReconnected callback, so
        // that it does not run twice. On an exception the timer keeps running and tries again a
        // second later.
        if (!m_db.reconnectIfLost()) {
            resume();
        }
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "database still unreachable:" << e.what();
    }
}

void NodeLink::resume() {
    try {
        m_retry.stop();
        listen();
        // Comes after listen, so that devices which return at once find a node that already hears
        // the others.
        m_hub.closeAllForReconnection();
        qCInfo(lcServer) << "database connection made again";
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "database still unreachable:" << e.what();
        stopWatching();
        m_retry.start();
    }
}

void NodeLink::publish(const Json& event) {
    try {
        const auto now = std::chrono::system_clock::now();
        std::string notice = m_seal.seal(event, now);
        // The limit applies to the sealed text. With 64 hex digits, two colons and a 13-digit
        // time, JSON of up to 7,821 bytes goes out directly, and one byte more takes the detour
        // through the table.
        if (notice.size() > kMaxNoticeBytes) {
            const std::int64_t id =
                m_events.relay(json::dump(event), isoTime(QDateTime::currentDateTimeUtc()));
            // The row is stored before the notice that names it. The short event needs a seal of
            // its own, as the MAC covers the event's text.
            notice = m_seal.seal(Json{{"event", "stored"}, {"id", id}}, now);
        }
        m_events.notify(kChannel, notice);
        m_metrics.countNoticeSent();
    } catch (const std::exception& e) {
        // The other nodes miss this push; the devices still find the data in their inbox.
        qCWarning(lcServer) << "event for the other nodes lost:" << e.what();
    }
}

void NodeLink::takeNotices() {
    std::vector<sql::PostgresDatabase::Notice> notices;
    try {
        notices = m_db.takeNotices();
    } catch (const sql::Failure& e) {
        qCWarning(lcServer) << "database connection lost:" << e.what();
        stopWatching();
        m_retry.start();
        return;
    }
    bool connected = true;
    for (const sql::PostgresDatabase::Notice& notice : notices) {
        // PostgreSQL also delivers a notification to the session that sent it if that session
        // listens, so this node's own events are skipped here.
        if (!notice.fromThisConnection && notice.channel == kChannel) {
            // apply stands to the left of &&, so the remaining notices are still tried after one
            // has failed.
            connected = apply(notice) && connected;
        }
    }
    if (!connected) {
        stopWatching();
        m_retry.start();
    }
}

bool NodeLink::apply(const sql::PostgresDatabase::Notice& notice) {
    try {
        const auto now = std::chrono::system_clock::now();
        std::optional<NoticeSeal::Opened> opened = m_seal.open(notice.payload, now);
        if (!opened) {
            qCWarning(lcServer) << "notice not sealed by a node, or too old: ignored";
            return true;
        }
        m_metrics.countNoticeReceived(
            std::max(now - opened->sealedAt, std::chrono::system_clock::duration::zero()));
        std::optional<Json> event = std::move(opened->event);
        if (event->value("event", Json()) == "stored" &&
            event->value("id", Json()).is_number_integer()) {
            const auto body = m_events.relayed(event->value("id", Json()).get<std::int64_t>());
            if (!body) {
                // The row is gone, so this event is dropped, but the connection is fine and true
                // keeps the link listening.
                return true;
            }
            event = json::parseOrDiscard(*body);
        }
        m_hub.applyFromOtherNode(*event);
    } catch (const sql::Failure& e) {
        // Only a database failure gives false and sets off the retries. Other exceptions concern
        // this one notice and leave the link as it is.
        qCWarning(lcServer) << "database connection lost:" << e.what();
        return false;
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "event from another node not applied:" << e.what();
    }
    return true;
}

} // namespace tw::server
