// ServerClient: the realtime channel, its reconnection and the inbox drain.

#include "net/logging.h"
#include "net/network_route.h"
#include "net/realtime_frame.h"
#include "net/server_client.h"
#include "protocol/realtime.h"

#include <QCoro/QCoroTask>
#include <QRandomGenerator>

namespace tw::net {

namespace {

constexpr int kInboxPageSize = 200;
constexpr int kMaxInboxPages = 20;
constexpr int kSessionRefused = 4001;
constexpr int kTryAgainLater = 4013; // the server cannot answer now
// A larger frame closes the channel (and counts as a network break) rather than
// filling memory.
constexpr quint64 kMaxFrameBytes = 8 * 1024 * 1024;

} // namespace

std::string ServerClient::channelUrl() const {
    std::string url = m_baseUrl;
    if (url.rfind("http", 0) == 0) {
        url.replace(0, 4, "ws");
    }
    return url + std::string(api::kChannelPath);
}

void ServerClient::connectChannel() {
    if (!m_session) {
        return;
    }
    m_closedByUser = false;
    m_channelReady = false;
    emitEvent(ConnectionEvent{"connecting"});
    m_channel = std::make_unique<QWebSocket>();
    QWebSocket* channel = m_channel.get();
    channel->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    channel->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    // A channel serves the session it was opened for; its frames are ignored once
    // that session has ended, even before it has closed.
    const std::uint64_t generation = m_generation;
    connect(channel, &QWebSocket::connected, this, [this, channel] { onChannelOpened(channel); });
    connect(channel, &QWebSocket::textMessageReceived, this,
            [this, generation](const QString& text) { onChannelFrame(generation, text); });
    connect(channel, &QWebSocket::disconnected, this,
            [this, channel] { onChannelClosed(channel); });
    connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, channel](QAbstractSocket::SocketError) { onChannelFailed(channel); });
    m_channelSslErrors.clear();
    connect(channel, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        m_channelSslErrors = errors;
        for (const QSslError& error : errors) {
            qCInfo(lcNet) << "realtime channel certificate:" << error.errorString();
        }
    });
    const QUrl url(QString::fromStdString(channelUrl()));
    channel->setProxy(proxyFor(url));
    channel->open(url);
    m_openDeadline.start(m_timings.channelOpenMs);
}

void ServerClient::disconnectChannel() {
    m_closedByUser = true;
    m_reconnectTimer.stop();
    m_openDeadline.stop();
    if (m_channel) {
        m_channel->close();
    }
}

void ServerClient::sendSignal(const std::string& toDeviceId, const std::string& groupId,
                              const Json& payload) {
    // A channel that has not said hello yet drops the signal: nothing may precede
    // the hello, and signals are never queued.
    if (!m_channel || m_channel->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    m_channel->sendTextMessage(QString::fromStdString(
        json::dump(protocol::frames::signalTo(toDeviceId, groupId, payload))));
}

void ServerClient::onChannelOpened(QWebSocket* channel) {
    if (channel != m_channel.get() || !m_session) {
        return;
    }
    // Signals go out in bursts of small frames: without this, each one after the
    // first waits for the server's delayed acknowledgement (about 40 ms).
    for (QAbstractSocket* tcp : channel->findChildren<QAbstractSocket*>()) {
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    channel->sendTextMessage(
        QString::fromStdString(json::dump(protocol::frames::hello(m_session->token))));
}

void ServerClient::onChannelFrame(std::uint64_t generation, const QString& text) {
    if (!isCurrent(generation)) {
        return;
    }
    std::optional<RealtimeFrame> frame = readRealtimeFrame(text.toStdString());
    if (!frame) {
        return;
    }
    if (std::holds_alternative<ReadyFrame>(*frame)) {
        m_openDeadline.stop();
        m_backoff.reset();
        m_channelReady = true;
        m_problemTold.clear();
        emitEvent(ConnectionEvent{"online"});
        sync(); // runs on its own; a drain never fails
    } else if (auto* delivery = std::get_if<IncomingDelivery>(&*frame)) {
        receivePushed(std::move(*delivery));
    } else if (const auto* changed = std::get_if<ChangedEvent>(&*frame)) {
        if (changed->scope == "members" && changed->groupId) {
            m_members.erase(*changed->groupId);
        }
        emitEvent(*changed);
    } else if (const auto* signal = std::get_if<SignalEvent>(&*frame)) {
        emitEvent(*signal);
    }
}

void ServerClient::onChannelClosed(QWebSocket* channel) {
    if (channel != m_channel.get()) {
        return; // a dropped or replaced channel closes silently
    }
    const int code = static_cast<int>(channel->closeCode());
    m_openDeadline.stop();
    m_channel.release()->deleteLater();
    if (code == kSessionRefused) {
        emitEvent(ConnectionEvent{"offline"});
        endSessionFromServer(m_generation);
        return;
    }
    // Before "ready": refused because the server cannot answer now (its database),
    // or the opening itself failed and the socket said so before its error.
    ChannelProblem problem;
    if (!m_channelReady && code == kTryAgainLater) {
        problem.text = kUnavailableText;
    } else if (!m_channelReady && channel->error() != QAbstractSocket::UnknownSocketError) {
        problem = openingProblem(*channel);
    }
    channelDown(problem.text, problem.lasting);
    scheduleReconnection();
}

ChannelProblem ServerClient::openingProblem(const QWebSocket& channel) const {
    const QNetworkProxy::ProxyType proxy = channel.proxy().type();
    return channelProblem(channel.error(), channel.errorString(), m_channelSslErrors,
                          proxy != QNetworkProxy::NoProxy && proxy != QNetworkProxy::DefaultProxy);
}

void ServerClient::channelDown(const std::string& problem, bool lasting) {
    ConnectionEvent event{"offline"};
    if (!problem.empty() && problem != m_problemTold) {
        m_problemTold = problem;
        event.problem = problem;
        event.lasting = lasting;
    }
    emitEvent(event);
}

void ServerClient::onChannelFailed(QWebSocket* channel) {
    // Once open, a break ends with "disconnected", which carries the close code.
    if (channel != m_channel.get() || channel->state() == QAbstractSocket::ConnectedState) {
        return;
    }
    // The opening failed (refused upgrade, unreachable, TLS): a proxy that refuses
    // the upgrade may keep the connection open, and no "disconnected" would come.
    qCInfo(lcNet) << "realtime channel failed to open:" << channel->errorString();
    m_openDeadline.stop();
    const ChannelProblem problem = openingProblem(*channel);
    QWebSocket* failed = m_channel.release();
    QObject::disconnect(failed, nullptr, this, nullptr);
    failed->abort();
    failed->deleteLater();
    channelDown(problem.text, problem.lasting);
    scheduleReconnection();
}

void ServerClient::onChannelOpenTimeout() {
    if (!m_channel || m_channelReady) {
        return;
    }
    qCInfo(lcNet) << "realtime channel not ready in" << m_timings.channelOpenMs
                  << "ms: opened again";
    QWebSocket* stuck = m_channel.release();
    QObject::disconnect(stuck, nullptr, this, nullptr);
    stuck->abort();
    stuck->deleteLater();
    channelDown(kNetworkErrorText, false);
    scheduleReconnection();
}

void ServerClient::scheduleReconnection() {
    if (!m_closedByUser) {
        m_reconnectTimer.start(m_backoff.next(QRandomGenerator::global()->generate()));
    }
}

void ServerClient::dropChannel() {
    if (!m_channel) {
        return;
    }
    QWebSocket* old = m_channel.release();
    QObject::disconnect(old, nullptr, this, nullptr);
    connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
    old->close();
    if (old->state() == QAbstractSocket::UnconnectedState) {
        old->deleteLater();
    }
}

QCoro::Task<void> ServerClient::endSessionFromServer(std::uint64_t generation) {
    if (!isCurrent(generation) || !m_session) {
        co_return;
    }
    QPointer<ServerClient> self(this);
    try {
        co_await forget();
    } catch (const std::exception&) {
        // The session is gone from memory even if the vault could not be updated.
    }
    if (self) {
        emitEvent(LogoutEvent{});
    }
}

QCoro::Task<void> ServerClient::receivePushed(IncomingDelivery delivery) {
    auto bound = bindSession();
    if (!bound) {
        co_return; // not acknowledged: it comes again with the next drain
    }
    try {
        std::vector<IncomingDelivery> batch;
        batch.push_back(std::move(delivery));
        co_await receiveBatch(std::move(*bound), std::move(batch));
    } catch (const std::exception&) {
        // Not acknowledged: the server hands it over again at the next drain.
    }
}

QCoro::Task<void> ServerClient::sync() {
    auto bound = bindSession();
    if (!bound || m_drainGeneration == bound->ticket.generation) {
        co_return;
    }
    const std::uint64_t generation = bound->ticket.generation;
    m_drainGeneration = generation;
    QPointer<ServerClient> self(this);
    const auto current = [&] { return self && isCurrent(generation); };
    try {
        for (int page = 0; page < kMaxInboxPages; ++page) {
            const Json answer = co_await request(bound->ticket, api::inbox());
            if (!current() || !answer.is_array() || answer.empty()) {
                break;
            }
            std::vector<IncomingDelivery> batch;
            for (const Json& item : answer) {
                if (auto incoming = readIncomingDelivery(item)) {
                    batch.push_back(std::move(*incoming));
                }
            }
            const std::size_t acknowledged = co_await receiveBatch(*bound, std::move(batch));
            // A page of which nothing could be acknowledged would come back as it is:
            // stop, and try again at the next "ready".
            if (!current() || acknowledged == 0 || answer.size() < kInboxPageSize) {
                break;
            }
        }
    } catch (const std::exception&) {
        // A failed drain stops silently; the rest comes with the next one.
    }
    if (self && m_drainGeneration == generation) {
        m_drainGeneration.reset();
    }
}

} // namespace tw::net
