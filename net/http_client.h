#pragma once

// A small HTTP/1.1 client of the client's own, so that a request carries exactly
// the headers the protocol names (Host, the given ones, Content-Length): the
// library clients of Qt add Accept-Encoding, Accept-Language, User-Agent and
// Connection of their own and cannot be made to leave them out. Answers are read
// by HttpResponseReader; connections go through the system's proxy.

#include "net/http_response_reader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::net {

struct HttpRequest {
    QByteArray method;
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    int retryAfterSeconds = 0;
};

// Time limits of one exchange: silence (no byte moving) and the whole of it, so
// that neither a silent nor a dripping server holds a request forever.
struct HttpLimits {
    int silenceMs = 30000;
    int wholeMs = 120000;
};

class HttpClient;

// One request and its answer. Emits `done` once, also when it fails or is aborted.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    HttpExchange(HttpClient& client, HttpRequest request, HttpLimits limits, std::uint64_t tag);
    ~HttpExchange() override;

    void abort();
    [[nodiscard]] bool isDone() const { return m_done; }
    [[nodiscard]] std::uint64_t tag() const { return m_tag; }
    // The answer, or nothing when none came (refused, unreachable, cut off, silent
    // or slow too long, unreadable).
    [[nodiscard]] const std::optional<HttpResponse>& response() const { return m_response; }
    // Why no answer came, in French for the person (a refused certificate, a
    // proxy, ...); empty for the usual "unreachable".
    [[nodiscard]] const std::string& failure() const { return m_failure; }

Q_SIGNALS:
    void done();

private:
    friend class HttpClient;
    void start();
    void attach(QAbstractSocket* socket);
    void sendRequest();
    void onReadable();
    void onClosed();
    void onSocketError(QAbstractSocket::SocketError error);
    void fail(std::string why = {});
    void succeed();
    void releaseSocket(bool reusable);

    HttpClient& m_client;
    HttpRequest m_request;
    std::uint64_t m_tag;
    QTimer m_silence;
    QTimer m_whole;
    QPointer<QAbstractSocket> m_socket;
    HttpResponseReader m_reader;
    QList<QSslError> m_sslErrors;
    std::optional<HttpResponse> m_response;
    std::string m_failure;
    bool m_done = false;
};

// `co_await untilDone(exchange)` resumes the moment the exchange ends, inside its
// `done` signal: an exchange aborted while its client goes away still lets its
// coroutine run to its end, where a queued resumption would be lost with it.
struct ExchangeDone {
    HttpExchange* exchange;
    [[nodiscard]] bool await_ready() const { return exchange->isDone(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        QObject::connect(
            exchange, &HttpExchange::done, exchange, [waiting] { waiting.resume(); },
            Qt::SingleShotConnection);
    }
    void await_resume() const {}
};
[[nodiscard]] inline ExchangeDone untilDone(HttpExchange* exchange) {
    return ExchangeDone{exchange};
}

// Makes exchanges and keeps idle keep-alive connections. A connection is reused
// only while connected and idle for a few seconds at most: a server may drop
// idle connections, and a request is never sent twice.
class HttpClient : public QObject {
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Started at once; owned by this client until the caller deletes it.
    HttpExchange* send(HttpRequest request, HttpLimits limits, std::uint64_t tag);
    void abortTagged(std::uint64_t tag);
    void abortAll();

private:
    friend class HttpExchange;
    [[nodiscard]] QAbstractSocket* takeIdle(const QUrl& url);
    void putIdle(const QUrl& url, QAbstractSocket* socket);

    struct Idle {
        QString key;
        QPointer<QAbstractSocket> socket;
        qint64 since = 0;
    };
    std::vector<Idle> m_idle;
};

} // namespace tw::net
