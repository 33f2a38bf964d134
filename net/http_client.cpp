#include "net/http_client.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace tw::net {

namespace {

constexpr qint64 kMaxIdleMs = 4000;
// An answer larger than this is refused rather than filling memory.
constexpr qint64 kMaxBodyBytes = 512LL * 1024 * 1024;

QString poolKey(const QUrl& url) {
    return url.scheme() + QLatin1Char('|') + url.host() + QLatin1Char('|') +
           QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

bool isHttps(const QUrl& url) {
    return url.scheme() == QLatin1String("https");
}

} // namespace

HttpExchange::HttpExchange(HttpClient& client, HttpRequest request, int timeoutMs,
                           std::uint64_t tag)
    : QObject(&client)
    , m_client(client)
    , m_request(std::move(request))
    , m_tag(tag) {
    m_silence.setSingleShot(true);
    m_silence.setInterval(timeoutMs);
    connect(&m_silence, &QTimer::timeout, this, &HttpExchange::fail);
}

HttpExchange::~HttpExchange() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void HttpExchange::start() {
    m_silence.start();
    if (QAbstractSocket* idle = m_client.takeIdle(m_request.url)) {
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
        sendPromptly(socket);
        attach(socket);
        connect(socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
        // A certificate that does not verify ends the request; nothing is ignored.
        socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        auto* socket = new QTcpSocket(&m_client);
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
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onClosed);
}

void HttpExchange::sendRequest() {
    if (m_done || !m_socket) {
        return;
    }
    const QUrl& url = m_request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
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
    m_buffer += m_socket->readAll();
    m_silence.start(); // the time limit counts silence, not the whole answer
    if (parse()) {
        succeed();
    }
}

void HttpExchange::onClosed() {
    if (m_done) {
        return;
    }
    if (m_socket) {
        m_buffer += m_socket->readAll();
    }
    // An answer without a length ends with the connection.
    if (parse() || (m_headEnded && !m_contentLength && !m_chunked)) {
        m_closeAfter = true;
        succeed();
        return;
    }
    fail();
}

bool HttpExchange::parse() {
    if (!m_headEnded && !parseHead()) {
        return false;
    }
    if (m_chunked) {
        return parseChunks();
    }
    m_body += m_buffer;
    m_buffer.clear();
    if (m_body.size() > kMaxBodyBytes) {
        fail();
        return false;
    }
    if (m_contentLength) {
        if (m_body.size() >= *m_contentLength) {
            m_body.truncate(*m_contentLength);
            return true;
        }
        return false;
    }
    return false; // read until the connection closes
}

bool HttpExchange::parseHead() {
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > 1024 * 1024) {
                fail();
            }
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        m_status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok) {
            fail();
            return false;
        }
        m_closeAfter = statusLine.value(0) == "HTTP/1.0";
        m_contentLength.reset();
        m_chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                m_contentLength = value.toLongLong(&ok);
                if (!ok || *m_contentLength < 0 || *m_contentLength > kMaxBodyBytes) {
                    fail();
                    return false;
                }
            } else if (name == "transfer-encoding") {
                m_chunked = value.toLower().contains("chunked");
            } else if (name == "connection") {
                m_closeAfter = value.toLower().contains("close");
            }
        }
        if (m_status >= 100 && m_status < 200) {
            continue; // an interim answer; the real one follows
        }
        m_headEnded = true;
        if (m_request.method == "HEAD" || m_status == 204 || m_status == 304) {
            m_contentLength = 0;
            m_chunked = false;
        }
        return true;
    }
}

bool HttpExchange::parseChunks() {
    for (;;) {
        const qsizetype lineEnd = m_buffer.indexOf("\r\n");
        if (lineEnd < 0) {
            return false;
        }
        QByteArray sizeText = m_buffer.left(lineEnd);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) {
            sizeText.truncate(semicolon);
        }
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || m_body.size() + size > kMaxBodyBytes) {
            fail();
            return false;
        }
        if (size == 0) {
            // The last chunk, then trailers up to an empty line.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", lineEnd);
            if (end < 0) {
                return false;
            }
            m_buffer.remove(0, end + 4);
            return true;
        }
        if (m_buffer.size() < lineEnd + 2 + size + 2) {
            return false;
        }
        m_body += m_buffer.mid(lineEnd + 2, size);
        m_buffer.remove(0, lineEnd + 2 + size + 2);
    }
}

void HttpExchange::succeed() {
    if (m_done) {
        return;
    }
    m_response = HttpResponse{m_status, std::move(m_body)};
    releaseSocket(!m_closeAfter && m_buffer.isEmpty());
    m_done = true;
    m_silence.stop();
    Q_EMIT done();
}

void HttpExchange::fail() {
    if (m_done) {
        return;
    }
    releaseSocket(false);
    m_done = true;
    m_silence.stop();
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

HttpClient::~HttpClient() {
    abortAll();
}

HttpExchange* HttpClient::send(HttpRequest request, int timeoutMs, std::uint64_t tag) {
    auto* exchange = new HttpExchange(*this, std::move(request), timeoutMs, tag);
    exchange->start();
    return exchange;
}

void HttpClient::abortTagged(std::uint64_t tag) {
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
            m_idle.erase(it);
            return socket;
        }
        ++it;
    }
    return nullptr;
}

void HttpClient::putIdle(const QUrl& url, QAbstractSocket* socket) {
    m_idle.push_back(Idle{poolKey(url), socket, QDateTime::currentMSecsSinceEpoch()});
}

} // namespace tw::net
