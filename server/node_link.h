#pragma once

// The nodes that share one PostgreSQL database hear each other's realtime events
// through LISTEN/NOTIFY on the node's own connection: a delivery stored here for
// a device whose channel another node holds, a signal for such a device, change
// notices and the closing of channels. An event too big for a notice (over
// 8,000 bytes) is written to `relayed_events` and the notice names its row.
// Every notice is sealed (server/node_notice.h): one that no node sealed is
// dropped, and each is handled on its own, so one bad notice loses no other.

#include "core/json.h"
#include "server/metrics.h"
#include "server/node_notice.h"
#include "server/realtime_hub.h"
#include "server/sql/postgres_database.h"
#include "server/store/node_events.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace tw::server {

class NodeLink : public QObject {
    Q_OBJECT

public:
    NodeLink(sql::PostgresDatabase& db, store::NodeEvents& events, RealtimeHub& hub,
             Metrics& metrics);
    ~NodeLink() override;
    NodeLink(const NodeLink&) = delete;
    NodeLink& operator=(const NodeLink&) = delete;

    void publish(const Json& event);
    // Whether the other nodes' notices reach this one now.
    [[nodiscard]] bool listening() const { return m_readable != nullptr; }

private:
    void listen();
    // Applies one notice; false when the database connection was lost meanwhile.
    bool apply(const sql::PostgresDatabase::Notice& notice);
    void takeNotices();
    // After the database connection was lost: made again (by the next statement, or
    // by `recover` each second), listening again, and the channels closed so that
    // their devices reconnect and read what they missed.
    void recover();
    void resume();
    // The socket stays readable once its connection is gone: it is not watched then.
    void stopWatching();

    sql::PostgresDatabase& m_db;
    store::NodeEvents& m_events;
    RealtimeHub& m_hub;
    Metrics& m_metrics;
    NoticeSeal m_seal;
    std::unique_ptr<QSocketNotifier> m_readable;
    QTimer m_retry;
};

} // namespace tw::server
