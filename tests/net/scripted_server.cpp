/*
 * Runs a local HTTP and WebSocket server whose answers come from callbacks set by the test. An
 * ordinary request is recorded first, then either held or answered through respond; a WebSocket
 * upgrade is only counted, and refused if a status is set. Opened channels are kept in channels,
 * and their text frames go to onFrame. The callbacks are looked up at the moment of use, so a test
 * can swap them between requests.
 */
#include "scripted_server.h"

#include "server/request_fields.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace tw::test {

using server::headerValue;
using server::methodName;

ScriptedServer::ScriptedServer() {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) {
            auto socket = nextPendingWebSocketConnection();
            // Taken before the move below: the frame handler and onChannel use it while channels
            // owns the socket.
            QWebSocket* raw = socket.get();
            connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
                if (onFrame) {
                    // With exceptions off, text that is not JSON reaches onFrame as a discarded
                    // value.
                    onFrame(raw, Json::parse(text.toStdString(), nullptr, false));
                }
            });
            channels.push_back(std::move(socket));
            if (onChannel) {
                onChannel(raw);
            }
        }
    });
    // Port 0 lets the system pick a free one, which baseUrl() then reports.
    m_port = listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer() {
    for (auto& channel : channels) {
        // Disconnected first, so that abort() cannot call back into an object being destroyed.
        channel->disconnect(this);
        channel->abort();
    }
}

std::string ScriptedServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::size_t ScriptedServer::count(const std::string& method, const std::string& path) const {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const auto& r) { return r.method == method && r.path == path; }));
}

bool ScriptedServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string path = request.url().path().toStdString();
    if (path == "/v1/ws" && !headerValue(request, "upgrade").isEmpty()) {
        ++upgradeRequests;
        if (refuseUpgradeWith) {
            QHttpServerResponder responder = makeResponder(request, socket);
            responder.write(QByteArray("<html>indisponible</html>"),
                            {{"Content-Type", "text/html"}},
                            static_cast<QHttpServerResponder::StatusCode>(*refuseUpgradeWith));
        }
        return true;
    }
    Request recorded{methodName(request.method()),
                     path,
                     request.body(),
                     headerValue(request, "authorization"),
                     headerValue(request, "content-type"),
                     {}};
    for (const auto& [name, value] : request.headers()) {
        recorded.headerNames.push_back(name.toLower());
    }
    // Recorded before respond runs, so count() called from within respond already includes this
    // request.
    requests.push_back(recorded);
    QHttpServerResponder responder = makeResponder(request, socket);
    if (hold && hold(recorded)) {
        // The responder moves into the list, as it has to outlive this call.
        m_held.push_back(
            Held{recorded, std::make_unique<QHttpServerResponder>(std::move(responder)), socket});
        return true;
    }
    answer(recorded, responder);
    return true;
}

void ScriptedServer::answer(const Request& request, QHttpServerResponder& responder) {
    const Answer reply = respond(request);
    responder.write(reply.body, {{"Content-Type", "application/json"}},
                    static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

void ScriptedServer::releaseHeld() {
    // Taken out first: a request held while these are answered lands in a fresh list.
    auto held = std::move(m_held);
    m_held.clear();
    for (Held& h : held) {
        // Null once the client's socket is gone; there is then nobody to answer.
        if (h.socket) {
            answer(h.request, *h.responder);
        }
    }
}

void ScriptedServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tw::test
