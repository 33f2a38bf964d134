#include "server/node_link.h"

#include "crypto/error.h"
#include "crypto/time_stamp.h"
#include "server/logging.h"

#include <QLoggingCategory>

namespace tw::server {

namespace {

constexpr auto kChannel = "tarnwell_events";
constexpr int kRetryMs = 1000;
// PostgreSQL refuses payloads of 8,000 bytes or more.
constexpr std::size_t kMaxNoticeBytes = 7'900;

} // namespace

NodeLink::NodeLink(sql::PostgresDatabase& db, RealtimeHub& hub)
    : m_db(db)
    , m_hub(hub) {
    listen();
    m_retry.setInterval(kRetryMs);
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
    m_db.onReconnected({});
    m_db.onNoticesWaiting({});
}

void NodeLink::stopWatching() {
    if (m_readable) {
        m_readable->setEnabled(false);
        m_readable.release()->deleteLater(); // may be inside its own signal
    }
}

void NodeLink::listen() {
    stopWatching();
    m_db.executeScript(std::string("LISTEN ") + kChannel);
    m_readable = std::make_unique<QSocketNotifier>(m_db.socket(), QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &NodeLink::takeNotices);
}

void NodeLink::recover() {
    try {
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
        std::string payload = json::dump(event);
        if (payload.size() > kMaxNoticeBytes) {
            const auto id = m_db.firstInteger(
                "INSERT INTO relayed_events (body, created_at) VALUES (?, ?) RETURNING id",
                {payload, isoTime(QDateTime::currentDateTimeUtc())});
            payload = json::dump(Json{{"event", "stored"}, {"id", id.value_or(0)}});
        }
        m_db.execute("SELECT pg_notify(?, ?)", {kChannel, payload});
    } catch (const std::exception& e) {
        // The other nodes miss this push; the devices still find the data in their inbox.
        qCWarning(lcServer) << "event for the other nodes lost:" << e.what();
    }
}

void NodeLink::takeNotices() {
    try {
        for (const sql::PostgresDatabase::Notice& notice : m_db.takeNotices()) {
            if (notice.fromThisConnection || notice.channel != kChannel) {
                continue;
            }
            Json event = json::parse(notice.payload);
            if (event.is_object() && event.value("event", Json()) == "stored" &&
                event.value("id", Json()).is_number_integer()) {
                const auto body = m_db.firstText("SELECT body FROM relayed_events WHERE id = ?",
                                                 {event["id"].get<std::int64_t>()});
                if (!body) {
                    continue;
                }
                event = json::parse(*body);
            }
            m_hub.applyFromOtherNode(event);
        }
    } catch (const sql::Failure& e) {
        qCWarning(lcServer) << "database connection lost:" << e.what();
        stopWatching();
        m_retry.start();
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "event from another node not applied:" << e.what();
    }
}

} // namespace tw::server
