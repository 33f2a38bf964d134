#include "server/prompt_ack_listener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace tw::server {

namespace {

// Linux leaves quick-acknowledgement mode by itself after a while, so it is
// asked for again whenever data comes in: that also sends an acknowledgement
// the kernel was holding back.
void acknowledgePromptly([[maybe_unused]] const QTcpSocket& socket) {
#ifdef Q_OS_LINUX
    const int on = 1;
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on,
                 sizeof on);
#endif
}

class PromptAckTcpServer final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->setSocketDescriptor(descriptor)) {
            return;
        }
        acknowledgePromptly(*socket);
        QTcpSocket* raw = socket.get();
        connect(raw, &QTcpSocket::readyRead, raw, [raw] { acknowledgePromptly(*raw); });
        // Parented as QTcpServer parents its own, until the HTTP server takes it.
        socket->setParent(this);
        addPendingConnection(socket.release());
    }
};

} // namespace

quint16 listenWithPromptAcks(QAbstractHttpServer& server, const QHostAddress& address,
                             quint16 port) {
    auto listener = std::make_unique<PromptAckTcpServer>();
    if (!listener->listen(address, port)) {
        return 0;
    }
    const quint16 bound = listener->serverPort();
    listener->setParent(&server); // owned by the HTTP server, as the ones it makes itself
    server.bind(listener.release());
    return bound;
}

} // namespace tw::server
