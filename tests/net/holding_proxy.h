#pragma once

// A proxy in front of the reference server that can hold an answer back: requests
// are forwarded as they come, and the answer of a chosen one is kept until the
// test releases it. The realtime channel is relayed frame by frame.

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

class HoldingProxy : public QAbstractHttpServer {
    Q_OBJECT

public:
    explicit HoldingProxy(quint16 targetPort);
    ~HoldingProxy() override;

    [[nodiscard]] std::string baseUrl() const;

    // Decides, by method and path, whether the answer is held once it has come.
    std::function<bool(const std::string& method, const std::string& path)> hold;
    [[nodiscard]] std::size_t heldCount() const { return m_held.size(); }
    // Passes every held answer on, in the order they came.
    void releaseHeld();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Held {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket; // the client may have gone meanwhile
        int status = 0;
        QByteArray body;
    };
    struct Relay {
        std::unique_ptr<QWebSocket> client;
        std::unique_ptr<QWebSocket> upstream;
        std::vector<QString> pending; // sent by the client before the upstream opened
    };

    quint16 m_targetPort;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
    std::vector<Held> m_held;
    std::vector<std::unique_ptr<Relay>> m_relays;
};

} // namespace tw::test
