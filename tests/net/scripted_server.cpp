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
            QWebSocket* raw = socket.get();
            connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
                if (onFrame) {
                    onFrame(raw, Json::parse(text.toStdString(), nullptr, false));
                }
            });
            channels.push_back(std::move(socket));
            if (onChannel) {
                onChannel(raw);
            }
        }
    });
    m_port = listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer() {
    for (auto& channel : channels) {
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
        return true;
    }
    Request recorded{methodName(request.method()), path, request.body(),
                     headerValue(request, "authorization"), headerValue(request, "content-type")};
    requests.push_back(recorded);
    const Answer answer = respond(recorded);
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(answer.body, {{"Content-Type", "application/json"}},
                    static_cast<QHttpServerResponder::StatusCode>(answer.status));
    return true;
}

void ScriptedServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace tw::test
