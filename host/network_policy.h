#pragma once

#include "host/embedded_files.h"

#include <QNetworkAccessManager>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

namespace tw::host {

inline constexpr const char* kOwnScheme = "tarnwell";

// What the UI layer may load: its own embedded files, data: images, the configured
// server's https/wss origin, and the loopback development server on port 3010.
class NetworkPolicy {
public:
    explicit NetworkPolicy(QUrl serverBaseUrl);
    [[nodiscard]] bool allows(const QUrl& url) const;

private:
    QUrl m_server;
};

// The access manager of the UI layer: answers the own scheme from the embedded
// table and refuses everything the policy does not allow, before any connection.
class PolicyNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    PolicyNetworkAccessManager(const EmbeddedFiles& files, NetworkPolicy policy,
                               QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    const EmbeddedFiles& m_files;
    NetworkPolicy m_policy;
};

// Applies the policy to every URL the QML engine resolves, since the engine reads
// file: and qrc: URLs itself, past any access manager. Qt's own QML modules (in
// its installed import folder, or compiled into it as resources under its
// module prefixes) stay reachable; anything else the policy does not allow is
// turned into an address that cannot load.
class PolicyUrlInterceptor : public QQmlAbstractUrlInterceptor {
public:
    explicit PolicyUrlInterceptor(NetworkPolicy policy);
    QUrl intercept(const QUrl& url, DataType type) override;

    static const QUrl& refusedUrl();

private:
    [[nodiscard]] bool isQtModule(const QUrl& url) const;

    NetworkPolicy m_policy;
    QString m_qtImports;
};

// Made for the QML engine, possibly from its loader threads: it only reads shared,
// immutable data.
class PolicyNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    PolicyNetworkAccessManagerFactory(const EmbeddedFiles& files, NetworkPolicy policy);
    QNetworkAccessManager* create(QObject* parent) override;

private:
    const EmbeddedFiles& m_files;
    NetworkPolicy m_policy;
};

} // namespace tw::host
