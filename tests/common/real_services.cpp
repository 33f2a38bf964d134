/*
 * Runs tinyproxy, nginx, turnserver and openssl as child processes so that tests can talk to real
 * servers on the loopback interface. The server wrappers pick a free port, prepare their settings
 * and hand the command line to ServiceProcess, whose constructor blocks until the port answers,
 * the process ends or time runs out. Failures aren't thrown: they show as a flag left false, a
 * null process or a port of 0 in a URL. TestCertificates has to be built before TlsFront and
 * TurnRelay, which give its key and certificate paths to their servers.
 */
#include "common/real_services.h"

#include "common/wait_until.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace tw::test {

namespace {

// Debian puts daemons in /usr/sbin, which a user's PATH may leave out.
QString program(const QString& name) {
    // The user's PATH wins; the second search looks in the two listed folders alone. If both fail
    // the name is empty, the process can't start and ServiceProcess never becomes ready.
    const QString found = QStandardPaths::findExecutable(name);
    return !found.isEmpty() ? found
                            : QStandardPaths::findExecutable(
                                  name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

} // namespace

// Listening without a port number lets the system choose one. The probe closes on return so that
// the real server can bind the port, which means the number is not reserved in the meantime: start
// the server soon after. Gives 0 if listening failed.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

std::optional<QString> loopbackAlias() {
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    while (!hosts.atEnd()) {
        const QString line = QString::fromUtf8(hosts.readLine()).section(u'#', 0, 0).trimmed();
        const QStringList fields = line.split(spaces, Qt::SkipEmptyParts);
        QHostAddress address;
        // The order matters: the size test guards fields[0], and setAddress must fill the address
        // before its kind is examined. Blank and comment lines stop at the size test, "::1" at the
        // protocol test.
        if (fields.size() < 2 || !address.setAddress(fields[0]) || !address.isLoopback() ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            continue;
        }
        for (qsizetype i = 1; i < fields.size(); ++i) {
            // A prefix test, so variants such as "localhost.localdomain" are passed over as well.
            if (!fields[i].startsWith(QLatin1String("localhost"))) {
                return fields[i];
            }
        }
    }
    return std::nullopt;
}

ServiceProcess::ServiceProcess(const QString& program, const QStringList& arguments, quint16 port)
    : m_port(port) {
    // Puts standard error in the same stream as standard output, so the single readAll in errors()
    // returns both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        return;
    }
    // The wait also ends when the process dies, so a bad configuration doesn't cost the full ten
    // seconds. That is why the state is tested again afterwards: the wait alone would report a
    // dead server as ready.
    m_ready = waitUntil(
                  [&] {
                      if (m_process.state() != QProcess::Running) {
                          return true;
                      }
                      QTcpSocket probe;
                      probe.connectToHost(QHostAddress::LocalHost, m_port);
                      return probe.waitForConnected(100);
                  },
                  10000) &&
              m_process.state() == QProcess::Running;
}

// Asks politely first, then kills after three seconds, so destruction can block for about six
// seconds at worst.
ServiceProcess::~ServiceProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

// Reading drains the buffer: a second call returns just what was printed since the first.
QString ServiceProcess::errors() {
    return QString::fromLocal8Bit(m_process.readAll());
}

Tinyproxy::Tinyproxy(const std::optional<QString>& credentials) {
    const quint16 port = freeLoopbackPort();
    QFile config(m_folder.filePath(QStringLiteral("tinyproxy.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    // No ConnectPort line: tunnels to any port, as the reference server's is random.
    QByteArray text = "Port " + QByteArray::number(port) +
                      "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
                      "LogLevel Connect\nLogFile \"" +
                      m_folder.filePath(QStringLiteral("tinyproxy.log")).toUtf8() + "\"\n";
    if (credentials) {
        // Splits at the first colon alone, so a password may contain others: "ann:a:b" gives user
        // "ann" and password "a:b".
        text += "BasicAuth " + credentials->section(u':', 0, 0).toUtf8() + ' ' +
                credentials->section(u':', 1).toUtf8() + '\n';
    }
    config.write(text);
    config.close();
    // The configuration is closed by now, so its bytes are on disk when the program reads it. "-d"
    // keeps tinyproxy in the foreground; a daemon would detach from the process that
    // ServiceProcess watches and stops.
    m_process = std::make_unique<ServiceProcess>(program(QStringLiteral("tinyproxy")),
                                                 QStringList{"-d", "-c", config.fileName()}, port);
}

QString Tinyproxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_process ? m_process->port() : 0);
}

// Rereads the log from its start on every call, so the list covers the proxy's whole life, in
// order and with repeats. "Request (x): CONNECT localhost:443 HTTP/1.1" gives "CONNECT
// localhost:443". Depends on the log path and level written by the constructor.
QStringList Tinyproxy::tunnels() const {
    QFile log(m_folder.filePath(QStringLiteral("tinyproxy.log")));
    QStringList found;
    if (log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression request(QStringLiteral("Request .*: (CONNECT \\S+)"));
        while (!log.atEnd()) {
            const auto match = request.match(QString::fromUtf8(log.readLine()));
            if (match.hasMatch()) {
                found << match.captured(1);
            }
        }
    }
    return found;
}

TestCertificates::TestCertificates() {
    // Makes a private key and a signing request. "-nodes" leaves the key unencrypted, so a server
    // can load it without prompting.
    const auto request = [&](const QString& name, const QString& host) {
        return run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out",
                    path(name + ".csr"), "-subj", "/CN=" + host});
    };
    const auto sign = [&](const QString& name, const QString& host, const QString& authority,
                          const QString& days) {
        QFile extensions(path(name + ".ext"));
        if (!extensions.open(QIODevice::WriteOnly)) {
            return false;
        }
        // TLS clients match the host against this extension, not the common name, and it is
        // supplied at signing because the request doesn't carry it.
        extensions.write("subjectAltName=DNS:" + host.toUtf8() + "\n");
        extensions.close();
        return run({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(authority + ".pem"),
                    "-CAkey", path(authority + ".key"), "-CAcreateserial", "-out",
                    path(name + ".pem"), "-days", days, "-extfile", extensions.fileName()});
    };
    const auto authority = [&](const QString& name) {
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                    "-out", path(name + ".pem"), "-days", "2", "-subj",
                    "/CN=Autorité de test " + name});
    };
    // The chain stops at the first failure, and its order is needed: authorities before
    // signatures, a request before its own signature. Besides "good", the certificates each have
    // one defect: "expired" has an end date in the past (-1 day), "other-name" is for another
    // host, and "stranger" is signed by the second authority.
    m_made = authority("ca") && authority("other-ca") && request("good", "localhost") &&
             sign("good", "localhost", "ca", "2") && request("expired", "localhost") &&
             sign("expired", "localhost", "ca", "-1") &&
             request("other-name", "autre.example.com") &&
             sign("other-name", "autre.example.com", "ca", "2") &&
             request("stranger", "localhost") && sign("stranger", "localhost", "other-ca", "2");
}

// Blocks for up to thirty seconds. A missing openssl, a timeout, a crash and a non-zero exit code
// all give false. Arguments go without a shell, so spaces in a subject need no quoting.
bool TestCertificates::run(const QStringList& arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Returns the first authority alone, so a client that trusts just this one rejects "stranger".
// Empty if the file can't be read.
QByteArray TestCertificates::authorityPem() const {
    QFile file(path(QStringLiteral("ca.pem")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TlsFront::TlsFront(const TestCertificates& certificates, const QString& certificate,
                   quint16 upstreamPort) {
    const quint16 port = freeLoopbackPort();
    const QByteArray folder = m_folder.path().toUtf8();
    QFile config(m_folder.filePath(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    const QByteArray upstream = "http://127.0.0.1:" + QByteArray::number(upstreamPort);
    // One foreground process, so stopping the child stops the whole server. The pid, log and
    // temporary paths are moved into the test's folder because the defaults usually need root. The
    // WebSocket location passes the Upgrade headers on explicitly, since nginx doesn't forward
    // them by itself, and its long read timeout keeps a quiet connection open.
    config.write(
        "daemon off;\nmaster_process off;\npid " + folder + "/nginx.pid;\nerror_log " + folder +
        "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
        "  client_body_temp_path " +
        folder + "/body; proxy_temp_path " + folder +
        "/proxy;\n"
        "  fastcgi_temp_path " +
        folder + "/fastcgi; uwsgi_temp_path " + folder +
        "/uwsgi;\n"
        "  scgi_temp_path " +
        folder +
        "/scgi;\n"
        "  server {\n    listen 127.0.0.1:" +
        QByteArray::number(port) +
        " ssl;\n"
        "    ssl_certificate " +
        certificates.path(certificate + ".pem").toUtf8() +
        ";\n"
        "    ssl_certificate_key " +
        certificates.path(certificate + ".key").toUtf8() +
        ";\n"
        "    location /v1/ws {\n      proxy_pass " +
        upstream +
        ";\n"
        "      proxy_http_version 1.1;\n      proxy_set_header Upgrade $http_upgrade;\n"
        "      proxy_set_header Connection \"upgrade\";\n      proxy_read_timeout 1h;\n    }\n"
        "    location / {\n      proxy_pass " +
        upstream +
        ";\n      proxy_http_version 1.1;\n"
        "      proxy_set_header Connection \"\";\n    }\n  }\n}\n");
    config.close();
    m_process = std::make_unique<ServiceProcess>(
        program(QStringLiteral("nginx")),
        QStringList{"-c", config.fileName(), "-p", m_folder.path()}, port);
}

// Uses the name localhost rather than the address, because the certificates are issued for a DNS
// name; "other-name" fails to match here.
QString TlsFront::url() const {
    return QStringLiteral("https://localhost:%1").arg(m_process ? m_process->port() : 0);
}

TurnRelay::TurnRelay(const TestCertificates& certificates, const QString& secret)
    : m_port(freeLoopbackPort())
    , m_tlsPort(freeLoopbackPort()) {
    const QString folder = m_folder.path();
    // Everything is set by arguments, "-n" telling turnserver to read no configuration file.
    // Logging to stdout makes its messages available through errors(). Loopback peers must be
    // allowed explicitly, as the relay refuses them by default and the tests' peers are local.
    // Readiness is probed on the plain port, not the TLS one.
    m_process =
        std::make_unique<ServiceProcess>(program(QStringLiteral("turnserver")),
                                         QStringList{"-n",
                                                     "--listening-ip",
                                                     "127.0.0.1",
                                                     "--relay-ip",
                                                     "127.0.0.1",
                                                     "--listening-port",
                                                     QString::number(m_port),
                                                     "--tls-listening-port",
                                                     QString::number(m_tlsPort),
                                                     "--use-auth-secret",
                                                     "--static-auth-secret",
                                                     secret,
                                                     "--realm",
                                                     "tarnwell.test",
                                                     "--cert",
                                                     certificates.path(QStringLiteral("good.pem")),
                                                     "--pkey",
                                                     certificates.path(QStringLiteral("good.key")),
                                                     "--allow-loopback-peers",
                                                     "--no-cli",
                                                     "--no-dtls",
                                                     "--no-multicast-peers",
                                                     "--pidfile",
                                                     folder + "/turnserver.pid",
                                                     "--log-file",
                                                     "stdout",
                                                     "--simple-log",
                                                     "--userdb",
                                                     folder + "/turndb"},
                                         m_port);
}

} // namespace tw::test
