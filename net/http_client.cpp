/*
 * Sends HTTP/1.1 requests over Qt sockets without blocking, and keeps finished connections for a
 * short reuse. HttpClient::send creates an exchange and starts it; the exchange takes an idle
 * socket or connects a new one, writes the request, and feeds what arrives to its reader. It ends
 * once, through succeed or fail: m_done turns later signals away and done() tells the listener.
 * The socket belongs to the client, not to the exchange, so it can outlive it in the idle list
 * that takeIdle and putIdle share.
 */
#include "net/http_client.h"

#include "net/api_error.h"
#include "net/logging.h"
#include "net/network_route.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace tw::net {

namespace {

constexpr qint64 kMaxIdleMs = 4000;

// The default port is filled in, so an https address without a port and one with 443 give the same
// key. The scheme keeps plain and encrypted connections apart.
QString poolKey(const QUrl& url) {
    return url.scheme() + QLatin1Char('|') + url.host() + QLatin1Char('|') +
           QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

bool isHttps(const QUrl& url) {
    return url.scheme() == QLatin1String("https");
}

} // namespace

// m_reader is built from m_request, which must therefore be declared before it. It is told of HEAD
// because that answer has no body, even when it gives a length.
HttpExchange::HttpExchange(HttpClient& client, HttpRequest request, HttpLimits limits,
                           std::uint64_t tag)
    : QObject(&client)
    , m_client(client)
    , m_request(std::move(request))
    , m_tag(tag)
    , m_reader(m_request.method == "HEAD") {
    m_silence.setSingleShot(true);
    m_silence.setInterval(limits.silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { fail(); });
    // Not restarted by arriving bytes, so an answer that trickles in still ends.
    m_whole.setSingleShot(true);
    m_whole.setInterval(limits.wholeMs);
    connect(&m_whole, &QTimer::timeout, this, [this] { fail(); });
}

HttpExchange::~HttpExchange() {
    if (m_socket) {
        // Disconnected first: abort() can emit disconnected, which would call onClosed on an
        // object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void HttpExchange::start() {
    // Both start before the connection does, so connecting and the TLS handshake count too.
    m_silence.start();
    m_whole.start();
    if (QAbstractSocket* idle = m_client.takeIdle(m_request.url)) {
        // This socket is already connected, and encrypted for https, so no signal would come to
        // start the request.
        attach(idle);
        sendRequest();
        return;
    }
    // Requests are written whole, so nothing is gained by holding their last bytes back.
    const auto sendPromptly = [](QAbstractSocket* socket) {
        connect(socket, &QAbstractSocket::connected, socket,
                [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    };
    const QUrl& url = m_request.url;
    if (isHttps(url)) {
        auto* socket = new QSslSocket(&m_client);
        socket->setProxy(proxyFor(url));
        sendPromptly(socket);
        attach(socket);
        // connected comes before the handshake; waiting for encrypted keeps the request back until
        // the handshake is done.
        connect(socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
        // A certificate that does not verify ends the request; nothing is ignored.
        connect(socket, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>& errors) { m_sslErrors = errors; });
        socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        auto* socket = new QTcpSocket(&m_client);
        socket->setProxy(proxyFor(url));
        // Before sendRequest is connected below: slots run in the order of connection, so the
        // option is set before the request is written.
        sendPromptly(socket);
        attach(socket);
        connect(socket, &QTcpSocket::connected, this, &HttpExchange::sendRequest);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
}

void HttpExchange::attach(QAbstractSocket* socket) {
    m_socket = socket;
    connect(socket, &QAbstractSocket::readyRead, this, &HttpExchange::onReadable);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
}

void HttpExchange::sendRequest() {
    if (m_done || !m_socket) {
        return;
    }
    const QUrl& url = m_request.url;
    // A path "/a b" with query x=1 gives /a%20b?x=1, and an empty path gives /. The fragment is
    // left out.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray head =
        m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    for (const auto& [name, value] : m_request.headers) {
        head += name + ": " + value + "\r\n";
    }
    // Framing, not a header of the client's: without it a POST has no end.
    if (m_request.body || m_request.method == "POST") {
        head +=
            "Content-Length: " + QByteArray::number(m_request.body ? m_request.body->size() : 0) +
            "\r\n";
    }
    head += "\r\n";
    // Head and body in one write: sent apart, the body would wait for the head's
    // acknowledgement, which the server's system may hold back for 40 ms or more.
    if (m_request.body) {
        head += *m_request.body;
    }
    m_socket->write(head);
}

void HttpExchange::onReadable() {
    if (m_done || !m_socket) {
        return;
    }
    m_silence.start(); // silence is counted from the last byte; the whole has its own limit
    const QByteArray bytes = m_socket->readAll();
    switch (m_reader.feed(bytes)) {
    case HttpResponseReader::State::Done:
        succeed();
        break;
    case HttpResponseReader::State::Failed:
        qCInfo(lcNet) << "unreadable answer from" << m_request.url.host() << ":"
                      << m_reader.error().c_str();
        fail(kUnreadableAnswerText);
        break;
    case HttpResponseReader::State::NeedMore:
        break;
    }
}

void HttpExchange::onClosed() {
    if (m_done) {
        return;
    }
    // Bytes still in the socket may complete the answer, so they are read before closed() judges
    // it.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        (void)m_reader.feed(m_socket->readAll());
    }
    // An answer without a length ends with the connection.
    if (m_reader.closed() == HttpResponseReader::State::Done) {
        succeed();
        return;
    }
    fail();
}

void HttpExchange::onSocketError(QAbstractSocket::SocketError error) {
    if (m_done) {
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed(); // the end of an answer framed by the connection's end
        return;
    }
    const bool throughProxy = m_socket && m_socket->proxy().type() != QNetworkProxy::NoProxy &&
                              m_socket->proxy().type() != QNetworkProxy::DefaultProxy;
    const std::string text = connectionFailureText(error, m_sslErrors, throughProxy);
    // Logged before fail(), which lets go of m_socket and its error text.
    qCInfo(lcNet) << "connection to" << m_request.url.host()
                  << "failed:" << (m_socket ? m_socket->errorString() : QString());
    for (const QSslError& sslError : std::as_const(m_sslErrors)) {
        qCInfo(lcNet) << "  certificate:" << sslError.errorString();
    }
    // The general network text becomes an empty reason, the same as for a timeout or an abort.
    fail(text == kNetworkErrorText ? std::string() : text);
}

void HttpExchange::succeed() {
    if (m_done) {
        return;
    }
    // The socket is released before done(), so that a request sent from a done() slot can already
    // reuse it.
    m_response = HttpResponse{m_reader.status(), m_reader.takeBody(), m_reader.retryAfterSeconds()};
    // Reused only after an answer that ended exactly at its framing.
    releaseSocket(m_reader.connectionReusable() && m_socket && m_socket->bytesAvailable() == 0);
    m_done = true;
    m_silence.stop();
    m_whole.stop();
    Q_EMIT done();
}

void HttpExchange::fail(std::string why) {
    if (m_done) {
        return;
    }
    m_failure = std::move(why);
    releaseSocket(false);
    // Set before the signal, so an abort() from a slot does nothing.
    m_done = true;
    m_silence.stop();
    m_whole.stop();
    Q_EMIT done();
}

void HttpExchange::abort() {
    fail();
}

void HttpExchange::releaseSocket(bool reusable) {
    if (!m_socket) {
        return;
    }
    QAbstractSocket* socket = m_socket;
    // Forgotten and disconnected before abort(), whose signals would otherwise lead back into
    // onClosed.
    m_socket = nullptr;
    socket->disconnect(this);
    if (reusable && socket->state() == QAbstractSocket::ConnectedState) {
        m_client.putIdle(m_request.url, socket);
    } else {
        socket->abort();
        socket->deleteLater(); // may be inside one of its own signals
    }
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent) {}

// Unfinished exchanges emit done() here, while the client's members still exist; QObject's
// destructor deletes the remaining children afterwards.
HttpClient::~HttpClient() {
    abortAll();
}

HttpExchange* HttpClient::send(HttpRequest request, HttpLimits limits, std::uint64_t tag) {
    auto* exchange = new HttpExchange(*this, std::move(request), limits, tag);
    exchange->start();
    return exchange;
}

void HttpClient::abortTagged(std::uint64_t tag) {
    // The list is made before the loop, so a request sent from a done() slot is not in it.
    // Finished exchanges ignore the call.
    for (HttpExchange* exchange : findChildren<HttpExchange*>(Qt::FindDirectChildrenOnly)) {
        if (exchange->tag() == tag) {
            exchange->abort();
        }
    }
}

void HttpClient::abortAll() {
    for (HttpExchange* exchange : findChildren<HttpExchange*>(Qt::FindDirectChildrenOnly)) {
        exchange->abort();
    }
}

QAbstractSocket* HttpClient::takeIdle(const QUrl& url) {
    const QString key = poolKey(url);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        QAbstractSocket* socket = it->socket;
        // Bytes waiting on an idle connection belong to no request and would be read as the start
        // of the next answer. An age of exactly kMaxIdleMs still passes.
        const bool usable = socket && socket->state() == QAbstractSocket::ConnectedState &&
                            now - it->since <= kMaxIdleMs && socket->bytesAvailable() == 0;
        if (!usable) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
            it = m_idle.erase(it);
            continue;
        }
        if (it->key == key) {
            // Off the list before it is handed over, so two exchanges cannot share it. Entries
            // behind it wait for a later sweep.
            m_idle.erase(it);
            return socket;
        }
        ++it;
    }
    return nullptr;
}

// The age counts from here, and expiry is noticed in takeIdle, not by a timer.
void HttpClient::putIdle(const QUrl& url, QAbstractSocket* socket) {
    m_idle.push_back(Idle{poolKey(url), socket, QDateTime::currentMSecsSinceEpoch()});
}

} // namespace tw::net
