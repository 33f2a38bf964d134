#pragma once

// A small scripted server for what the reference server never does: odd answers,
// closes with chosen codes, pages of chosen sizes, changed keys.

#include "core/json.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

class ScriptedServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    struct Request {
        std::string method;
        std::string path;
        QByteArray body;
        QByteArray authorization;
        QByteArray contentType;
        std::vector<QByteArray> headerNames; // lower case, in the order received
        [[nodiscard]] Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
    };
    struct Answer {
        int status = 200;
        QByteArray body; // sent as is; empty means no body
    };

    ScriptedServer();
    ~ScriptedServer() override;
    [[nodiscard]] std::string baseUrl() const;

    std::function<Answer(const Request&)> respond = [](const Request&) { return Answer{404, {}}; };
    // When it says so, the request waits unanswered until releaseHeld().
    std::function<bool(const Request&)> hold;
    // Answers every held request (through `respond`), in the order they came.
    void releaseHeld();
    [[nodiscard]] std::size_t heldCount() const { return m_held.size(); }
    // Called for each text frame; the socket may be answered or closed.
    std::function<void(QWebSocket*, const Json&)> onFrame;
    // Called when a channel opens.
    std::function<void(QWebSocket*)> onChannel;
    // When set, every WebSocket upgrade gets this status instead, on a connection
    // kept open, as from a proxy in front of a server that is down.
    std::optional<int> refuseUpgradeWith;
    int upgradeRequests = 0;

    std::vector<Request> requests;
    std::vector<std::unique_ptr<QWebSocket>> channels;

    static Answer json(const Json& body, int status = 200) {
        return Answer{status, QByteArray::fromStdString(body.dump())};
    }
    [[nodiscard]] std::size_t count(const std::string& method, const std::string& path) const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Held {
        Request request;
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket; // the client may have gone meanwhile
    };
    void answer(const Request& request, QHttpServerResponder& responder);

    quint16 m_port = 0;
    std::vector<Held> m_held;
};

} // namespace tw::test
