#pragma once

#include "crypto/records.h"
#include "net/api.h"
#include "net/api_error.h"
#include "net/client_event.h"
#include "net/http_client.h"
#include "net/incoming_delivery.h"
#include "net/network_route.h"
#include "net/reconnect_backoff.h"
#include "net/records.h"
#include "storage/history_store.h"
#include "storage/vault.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::net {

// Delays of the realtime channel's reconnection and the time limit of requests;
// tests scale them down.
struct ClientTimings {
    int firstReconnectMs = 1000;
    int maxReconnectMs = 30000;
    // A request that moves no data for this long fails as a network error, so a
    // hung answer cannot hold a drain (and every later one) forever.
    int requestTimeoutMs = 30000;
    // And one that takes this long in all, however it trickles in.
    int requestLimitMs = 120000;
    // A post the server could not take (503, its database away) is tried again
    // after this, then twice this.
    int unavailableRetryMs = 1000;
    // A second of the server's Retry-After, when it answers a post 429.
    int retryAfterUnitMs = 1000;
    // A channel not "ready" by then is given up and opened again: an upgrade or a
    // hello left unanswered (a server flooded as its devices come back after a
    // restart, a proxy that holds the connection) would leave it "connecting".
    int channelOpenMs = 20000;
};

struct SendOptions {
    std::string kind = "message";
    std::optional<std::string> toUserId;
};

// "Tarnwell " and a word for the operating system.
[[nodiscard]] std::string deviceLabel();

// The client's one way to the server: requests and session, the realtime channel
// with inbox sync, receiving with device-key pinning, and sending. Lives as long
// as the program; users sign in and out on the same object.
//
// Every signed-in session has its own generation. Work started on behalf of a
// session (a drain, a receive, a send, an import) takes the session's token,
// keys and history store once when it starts, checks after every wait that its
// session is still the current one, and drops its result when it is not; ending
// a session aborts its requests in flight.
class ServerClient : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(const ClientEvent&)>;

    ServerClient(std::string baseUrl, std::shared_ptr<storage::HistoryStore> store,
                 std::shared_ptr<storage::Vault> vault, std::string deviceName,
                 ClientTimings timings = {}, QObject* parent = nullptr);
    ~ServerClient() override;

    // Listeners, called in order of registration; `on` returns the remover. A
    // listener removed while an event is being given out is not called after its
    // removal. With an owner, the listener goes when the owner is destroyed, and
    // a second listener for the same owner changes nothing.
    std::function<void()> on(Listener listener);
    std::function<void()> on(QObject* owner, Listener listener);
    void emitEvent(const ClientEvent& event);

    // Requests and session.
    QCoro::Task<Json> api(std::string method, std::string path, std::optional<Json> body = {});
    // One request of the protocol (net/api.h), its answer read into its record.
    template <typename Reply>
    QCoro::Task<Reply> call(api::Request<Reply> request) {
        std::string method = request.method;
        const Json answer =
            co_await api(std::move(method), std::move(request.path), std::move(request.body));
        co_return request.read(answer);
    }
    QCoro::Task<bool> restore();
    QCoro::Task<crypto::DeviceKeys> deviceKeys();
    QCoro::Task<void> registerAccount(std::string username, std::string displayName,
                                      std::string password);
    QCoro::Task<void> login(std::string username, std::string password);
    QCoro::Task<void> saveSession(Session session, crypto::DeviceKeys keys);
    QCoro::Task<void> logout();
    QCoro::Task<void> forget();
    QCoro::Task<Home> home();
    QCoro::Task<std::vector<Member>> groupMembers(std::string groupId, bool refresh = false);
    [[nodiscard]] static std::string randomKey();
    [[nodiscard]] static QByteArray keyBytes(std::string_view base64);

    // Realtime channel and inbox.
    void connectChannel();
    void disconnectChannel();
    void sendSignal(const std::string& toDeviceId, const std::string& groupId, const Json& payload);
    QCoro::Task<void> sync();

    // Receiving.
    QCoro::Task<std::optional<std::string>> senderSignPk(std::string groupId, std::string deviceId);
    QCoro::Task<void> receive(std::vector<crypto::Delivery> deliveries);

    // Sending and the local history.
    QCoro::Task<storage::LocalMessage> send(std::string groupId, crypto::PlainPayload plain,
                                            SendOptions options = {});
    QCoro::Task<std::vector<storage::LocalMessage>> messages(std::string groupId);
    QCoro::Task<std::vector<storage::SearchHit>> searchHistory(storage::HistorySearch search,
                                                               std::stop_token stop = {});
    QCoro::Task<void> wipe(std::optional<std::string> groupId);
    // This device's choice of which messages of each group notify.
    QCoro::Task<std::map<std::string, std::string>> notificationModes();
    QCoro::Task<void> setNotificationMode(std::string groupId, std::string mode);
    // Gives the number of records written: a record already received directly
    // here is kept, not replaced.
    QCoro::Task<std::size_t> importHistory(std::string groupId,
                                           std::vector<storage::LocalMessage> records);

    [[nodiscard]] const std::optional<Session>& session() const { return m_session; }
    // Changes whenever a session begins or ends; work bound to a session compares it.
    [[nodiscard]] std::uint64_t sessionGeneration() const { return m_generation; }
    [[nodiscard]] const std::string& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] std::string channelUrl() const;
    [[nodiscard]] bool hasChannel() const { return m_channel != nullptr; }
    [[nodiscard]] bool isSyncing() const { return m_drainGeneration == m_generation; }
    // The delay of the scheduled reconnection, or -1 when none is scheduled.
    [[nodiscard]] int scheduledReconnectMs() const {
        return m_reconnectTimer.isActive() ? m_reconnectTimer.interval() : -1;
    }
    [[nodiscard]] std::optional<std::string> knownName(const std::string& userId) const;
    // Received batches still being stored or acknowledged.
    [[nodiscard]] int receivesInFlight() const { return m_receivesInFlight; }

Q_SIGNALS:
    // The last received batch in flight has been stored and acknowledged (or has
    // failed, to come again): a program may end without receiving it twice.
    void receivesSettled();

private:
    class ReceiveInFlight;
    struct ListenerEntry {
        int id = 0;
        const QObject* owner = nullptr;
        Listener call;
        bool removed = false;
    };

    // The session a request was made for: its generation and its token.
    struct Ticket {
        std::uint64_t generation = 0;
        std::optional<std::string> token;
    };

    // What one piece of background work of a session uses, taken once at its start.
    struct Bound {
        Ticket ticket;
        Session session;
        crypto::DeviceKeys keys;
        std::shared_ptr<storage::HistoryStore> store;
    };

    [[nodiscard]] Ticket ticket() const;
    // Nothing when no session or keys are held, or the user's store is not open.
    [[nodiscard]] std::optional<Bound> bindSession();
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const {
        return generation == m_generation;
    }
    void beginSession(Session session, crypto::DeviceKeys keys);
    void endSession();
    void abortRequestsOf(std::uint64_t generation);
    void removeListener(int id);

    QCoro::Task<Json> request(Ticket ticket, std::string method, std::string path,
                              std::optional<Json> body);
    // One request of the protocol for the session of `ticket`, its answer read.
    template <typename Reply>
    QCoro::Task<Reply> request(Ticket ticket, api::Request<Reply> call) {
        std::string method = call.method;
        const Json answer = co_await request(std::move(ticket), std::move(method),
                                             std::move(call.path), std::move(call.body));
        co_return call.read(answer);
    }
    QCoro::Task<std::vector<Member>> membersFor(Ticket ticket, std::string groupId, bool refresh);
    QCoro::Task<std::optional<std::string>> trustedKey(Bound bound, std::string groupId,
                                                       std::string deviceId);
    // Stores, announces and acknowledges a batch; gives the number of ids acknowledged.
    QCoro::Task<std::size_t> receiveBatch(Bound bound, std::vector<IncomingDelivery> batch);

    void onChannelOpened(QWebSocket* channel);
    void onChannelFrame(std::uint64_t generation, const QString& text);
    void onChannelClosed(QWebSocket* channel);
    void onChannelFailed(QWebSocket* channel);
    void onChannelOpenTimeout();
    // "offline", with the problem when it was not the last one told since the
    // channel was last ready.
    void channelDown(const std::string& problem, bool lasting);
    [[nodiscard]] ChannelProblem openingProblem(const QWebSocket& channel) const;
    void scheduleReconnection();
    void dropChannel();
    QCoro::Task<void> endSessionFromServer(std::uint64_t generation);
    QCoro::Task<void> receivePushed(IncomingDelivery delivery);

    std::string m_baseUrl;
    std::shared_ptr<storage::HistoryStore> m_store;
    std::shared_ptr<storage::Vault> m_vault;
    std::string m_deviceName;
    ClientTimings m_timings;

    std::optional<Session> m_session;
    std::optional<crypto::DeviceKeys> m_keys;
    std::uint64_t m_generation = 1;
    std::vector<std::shared_ptr<ListenerEntry>> m_listeners;
    int m_nextListenerId = 0;
    std::map<std::string, std::vector<Member>> m_members;
    std::map<std::string, std::string> m_names;

    HttpClient m_http;
    std::unique_ptr<QWebSocket> m_channel;
    QTimer m_reconnectTimer;
    QTimer m_openDeadline; // from the opening of the channel to its "ready"
    ReconnectBackoff m_backoff;
    int m_receivesInFlight = 0;
    bool m_closedByUser = false;
    // Whether the channel said "ready" since it was last opened, and the problem
    // last told since it last did (each one is told once).
    bool m_channelReady = false;
    std::string m_problemTold;
    QList<QSslError> m_channelSslErrors; // of the channel being opened
    // The session whose inbox drain is running, if any: a drain of an ended
    // session never blocks the next session's.
    std::optional<std::uint64_t> m_drainGeneration;
};

} // namespace tw::net
