#pragma once

// Real network pieces from Debian, started by the test itself on free loopback
// ports and stopped with it: an HTTP proxy (tinyproxy), a TLS front (nginx) in
// front of a server, a TURN relay (coturn), and the certificates such fronts
// need (openssl), from a certificate authority that only this test process
// trusts.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tw::test {

// A free TCP port on 127.0.0.1 at the time of asking.
[[nodiscard]] quint16 freeLoopbackPort();

// A name other than "localhost" that this computer resolves to a loopback
// address (from /etc/hosts), so that a client does not recognise it as this
// computer and goes through its proxy; nothing when there is none.
[[nodiscard]] std::optional<QString> loopbackAlias();

// A program of the test's own, ended (and waited for) when this goes.
class ServiceProcess {
public:
    ServiceProcess(const QString& program, const QStringList& arguments, quint16 port);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Whether it accepts connections on its port (waited for, with a deadline).
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString errors();

private:
    QProcess m_process;
    quint16 m_port;
    bool m_ready = false;
};

class Tinyproxy {
public:
    // With `credentials` ("user:password"), every request must authenticate.
    explicit Tinyproxy(const std::optional<QString>& credentials = std::nullopt);
    [[nodiscard]] bool ready() const { return m_process && m_process->ready(); }
    [[nodiscard]] QString url() const;
    // The lines it logged for tunnels it opened ("CONNECT host:port").
    [[nodiscard]] QStringList tunnels() const;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ServiceProcess> m_process;
};

// A certificate authority and server certificates it signs, made with openssl.
class TestCertificates {
public:
    TestCertificates();
    [[nodiscard]] bool made() const { return m_made; }
    [[nodiscard]] QString path(const QString& name) const { return m_folder.filePath(name); }
    // The authority's certificate, to trust in Qt's SSL configuration.
    [[nodiscard]] QByteArray authorityPem() const;
    // Files made: "good" (localhost, valid), "expired", "other-name" (for another
    // host), "stranger" (localhost, signed by an authority nobody trusts); each
    // NAME.pem with NAME.key.

private:
    bool run(const QStringList& arguments);
    QTemporaryDir m_folder;
    bool m_made = false;
};

// nginx terminating TLS with `certificate` on a free port and passing requests
// and the WebSocket upgrade to http://127.0.0.1:`upstreamPort`.
class TlsFront {
public:
    TlsFront(const TestCertificates& certificates, const QString& certificate,
             quint16 upstreamPort);
    [[nodiscard]] bool ready() const { return m_process && m_process->ready(); }
    [[nodiscard]] QString url() const;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ServiceProcess> m_process;
};

// coturn on 127.0.0.1 with the shared-secret scheme: TURN over UDP and TCP on
// one port, over TLS on another (with the "good" certificate).
class TurnRelay {
public:
    TurnRelay(const TestCertificates& certificates, const QString& secret);
    [[nodiscard]] bool ready() const { return m_process && m_process->ready(); }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] quint16 tlsPort() const { return m_tlsPort; }
    [[nodiscard]] QString errors() { return m_process ? m_process->errors() : QString(); }

private:
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    std::unique_ptr<ServiceProcess> m_process;
};

} // namespace tw::test
