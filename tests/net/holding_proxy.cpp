#include "holding_proxy.h"

#include "server/request_fields.h"

#include <QHttpServerRequest>
#include <QNetworkReply>

namespace tw::test {

HoldingProxy::HoldingProxy(quint16 targetPort)
    : m_targetPort(targetPort) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // The signal says only that connections are waiting, perhaps several, so the queue is
        // drained each time.
        while (hasPendingWebSocketConnections()) {
            auto relay = std::make_unique<Relay>();
            relay->client = nextPendingWebSocketConnection();
            relay->upstream = std::make_unique<QWebSocket>();
            // The lambdas keep this bare pointer: moving the unique_ptr into m_relays leaves the
            // Relay where it is, and no relay is erased before the destructor.
            Relay* r = relay.get();
            connect(r->client.get(), &QWebSocket::textMessageReceived, this,
                    [r](const QString& text) {
                        if (r->upstream->state() == QAbstractSocket::ConnectedState) {
                            r->upstream->sendTextMessage(text);
                        } else {
                            r->pending.push_back(text);
                        }
                    });
            connect(r->upstream.get(), &QWebSocket::connected, this, [r] {
                for (const QString& text : r->pending) {
                    r->upstream->sendTextMessage(text);
                }
                r->pending.clear();
            });
            connect(r->upstream.get(), &QWebSocket::textMessageReceived, this,
                    [r](const QString& text) { r->client->sendTextMessage(text); });
            connect(r->upstream.get(), &QWebSocket::disconnected, this, [r] {
                r->client->close(r->upstream->closeCode(), r->upstream->closeReason());
            });
            connect(r->client.get(), &QWebSocket::disconnected, this,
                    [r] { r->upstream->close(); });
            r->upstream->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(m_targetPort)));
            m_relays.push_back(std::move(relay));
        }
    });
    m_port = listen(QHostAddress::LocalHost, 0);
}

HoldingProxy::~HoldingProxy() {
    // abort() can emit disconnected at once, and that handler would reach into the other socket of
    // the pair, so both are unhooked first.
    for (auto& relay : m_relays) {
        relay->client->disconnect(this);
        relay->upstream->disconnect(this);
        relay->client->abort();
        relay->upstream->abort();
    }
}

std::string HoldingProxy::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

bool HoldingProxy::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string path = request.url().path().toStdString();
    if (path == "/v1/ws" && !server::headerValue(request, "upgrade").isEmpty()) {
        return true;
    }
    const std::string method = server::methodName(request.method());
    QNetworkRequest forwarded(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_targetPort) + request.url().path()));
    for (const char* name : {"authorization", "content-type"}) {
        const QByteArray value = server::headerValue(request, name);
        if (!value.isEmpty()) {
            forwarded.setRawHeader(name, value);
        }
    }
    // A responder is move-only, and a lambda that isn't mutable can't move out of its own
    // captures; the shared pointer gives the held branch a unique_ptr it can take.
    auto responder = std::make_shared<std::unique_ptr<QHttpServerResponder>>(
        std::make_unique<QHttpServerResponder>(makeResponder(request, socket)));
    QNetworkReply* reply =
        m_network.sendCustomRequest(forwarded, QByteArray::fromStdString(method), request.body());
    // Asked when the request is forwarded, so changing hold later doesn't affect replies under
    // way. The request is sent on either way: once heldCount() rises, its reply has already
    // finished.
    const bool held = hold && hold(method, path);
    QPointer<QTcpSocket> client(socket);
    connect(reply, &QNetworkReply::finished, this, [this, reply, responder, held, client] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (held) {
            m_held.push_back(Held{std::move(*responder), client, status, body});
            return;
        }
        if (!client) {
            return;
        }
        (*responder)
            ->write(body, {{"Content-Type", "application/json"}},
                    static_cast<QHttpServerResponder::StatusCode>(status));
    });
    return true;
}

void HoldingProxy::releaseHeld() {
    // Emptied before writing, so heldCount() is back to 0 and replies that come later start a new
    // list.
    auto held = std::move(m_held);
    m_held.clear();
    for (Held& h : held) {
        if (!h.socket) {
            continue;
        }
        h.responder->write(h.body, {{"Content-Type", "application/json"}},
                           static_cast<QHttpServerResponder::StatusCode>(h.status));
    }
}

void HoldingProxy::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tw::test
