/*
 * Filters what the UI layer loads at two points that share one rule, NetworkPolicy::allows. The
 * interceptor sees a URL as the QML engine resolves it and swaps a refused one for a dead address.
 * The access manager sees the requests themselves: it serves the own scheme from the embedded
 * table, answers a refused URL with an error reply, and passes the rest to Qt's network stack. The
 * factory builds such managers for the engine, each with its own copy of the policy but the same
 * table by reference, so the table must outlive them.
 */
#include "host/network_policy.h"

#include <QDir>
#include <QLibraryInfo>
#include <QNetworkReply>
#include <QTimer>

namespace tw::host {

namespace {

constexpr int kDevelopmentPort = 3010;

// A finished reply with bytes from memory, or with an error.
class MemoryReply final : public QNetworkReply {
public:
    // The request, URL and operation are set by hand because no Qt backend fills them in. The
    // reply must be open for reading before a consumer takes bytes; Unbuffered leaves m_bytes as
    // the one buffer.
    MemoryReply(const QNetworkRequest& request, QNetworkAccessManager::Operation op,
                QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void succeed(QByteArray bytes, const QByteArray& contentType) {
        m_bytes = std::move(bytes);
        setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        setHeader(QNetworkRequest::ContentLengthHeader, m_bytes.size());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        // Signals wait for the next event loop turn: the caller gets the reply only after
        // createRequest returns and could not have connected earlier. With this as context, a
        // reply deleted before then emits nothing.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT metaDataChanged();
            Q_EMIT readyRead();
            setFinished(true);
            Q_EMIT finished();
        });
    }

    void fail(NetworkError code, const QString& text) {
        setError(code, text);
        QTimer::singleShot(0, this, [this, code] {
            // The error goes out before finished(), the order Qt's own replies follow.
            Q_EMIT errorOccurred(code);
            setFinished(true);
            Q_EMIT finished();
        });
    }

    void abort() override {}
    qint64 bytesAvailable() const override {
        // Unread bytes here plus what the base class holds, as QIODevice asks of its subclasses.
        return m_bytes.size() - m_offset + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min<qint64>(maxSize, m_bytes.size() - m_offset);
        // -1 tells QIODevice that the data has ended; 0 means only that nothing was asked for. An
        // empty body gives -1 on the first read.
        if (count <= 0) {
            return m_offset >= m_bytes.size() ? -1 : 0;
        }
        std::memcpy(data, m_bytes.constData() + m_offset, static_cast<std::size_t>(count));
        m_offset += count;
        return count;
    }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

} // namespace

NetworkPolicy::NetworkPolicy(QUrl serverBaseUrl)
    : m_server(std::move(serverBaseUrl)) {}

bool NetworkPolicy::allows(const QUrl& url) const {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String(kOwnScheme) || scheme == QLatin1String("data")) {
        return true;
    }
    // The configured server: its https origin and its wss channel.
    if (url.host() == m_server.host() && url.port(443) == m_server.port(443) &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))) {
        return true;
    }
    // The development server on loopback, plain http and ws.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) &&
           isLoopbackHost(url.host()) && url.port() == kDevelopmentPort;
}

PolicyNetworkAccessManager::PolicyNetworkAccessManager(const EmbeddedFiles& files,
                                                       NetworkPolicy policy, QObject* parent)
    : QNetworkAccessManager(parent)
    , m_files(files)
    , m_policy(std::move(policy)) {}

QNetworkReply* PolicyNetworkAccessManager::createRequest(Operation op,
                                                         const QNetworkRequest& request,
                                                         QIODevice* outgoingData) {
    const QUrl url = request.url();
    if (url.scheme() == QLatin1String(kOwnScheme)) {
        auto* reply = new MemoryReply(request, op, this);
        // Still percent-encoded: the table decodes a path once, and only once.
        const auto served =
            op == GetOperation ? m_files.serve(url.path(QUrl::FullyEncoded)) : std::nullopt;
        if (served) {
            reply->succeed(served->bytes, served->contentType);
        } else {
            reply->fail(QNetworkReply::ContentNotFoundError, QStringLiteral("introuvable"));
        }
        return reply;
    }
    if (!m_policy.allows(url)) {
        auto* reply = new MemoryReply(request, op, this);
        reply->fail(QNetworkReply::ContentAccessDenied,
                    QStringLiteral("refusé par la politique réseau"));
        return reply;
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

PolicyUrlInterceptor::PolicyUrlInterceptor(NetworkPolicy policy)
    : m_policy(std::move(policy))
    , m_qtImports(QDir::cleanPath(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)) +
                  QLatin1Char('/')) {}

const QUrl& PolicyUrlInterceptor::refusedUrl() {
    // A scheme nothing serves: the access manager refuses it like any other.
    static const QUrl refused(QStringLiteral("refused:policy"));
    return refused;
}

bool PolicyUrlInterceptor::isQtModule(const QUrl& url) const {
    if (url.scheme() == QLatin1String("file")) {
        // Cleaning resolves ".." first; otherwise a path could begin with the imports folder and
        // still lead out of it.
        const QString path = QDir::cleanPath(url.toLocalFile());
        return path.startsWith(m_qtImports);
    }
    if (url.scheme() == QLatin1String("qrc")) {
        const QString path = QDir::cleanPath(url.path());
        // Qt's own modules, and the C++ type modules of this program, as qmldir and
        // type information only: documents of the program come from its own table.
        return path.startsWith(QLatin1String("/qt-project.org/imports/")) ||
               path.startsWith(QLatin1String("/qt/qml/"));
    }
    return false;
}

QUrl PolicyUrlInterceptor::intercept(const QUrl& url, DataType) {
    // Empty and relative URLs pass unchanged, since they have no scheme to judge yet.
    if (url.isEmpty() || url.isRelative() || m_policy.allows(url) || isQtModule(url)) {
        return url;
    }
    return refusedUrl();
}

PolicyNetworkAccessManagerFactory::PolicyNetworkAccessManagerFactory(const EmbeddedFiles& files,
                                                                     NetworkPolicy policy)
    : m_files(files)
    , m_policy(std::move(policy)) {}

QNetworkAccessManager* PolicyNetworkAccessManagerFactory::create(QObject* parent) {
    return new PolicyNetworkAccessManager(m_files, m_policy, parent);
}

} // namespace tw::host
