// The client reaching the reference server as from a company's network, through
// real programs started by the test: an HTTP proxy (tinyproxy) for requests and
// the realtime channel, and a TLS front (nginx) whose certificate is trusted,
// untrusted, expired or made for another name, each failure said in French.

#include "client_device.h"
#include "common/real_services.h"
#include "common/wait_until.h"
#include "core/time_stamp.h"
#include "net/network_route.h"
#include "server_fixture.h"

#include <QSslConfiguration>

using namespace tw::test;

namespace {

// Sets an environment variable for the life of this object.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const QByteArray& value)
        : m_name(name)
        , m_before(qgetenv(name))
        , m_was(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvironmentSetting() {
        if (m_was) {
            qputenv(m_name, m_before);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* m_name;
    QByteArray m_before;
    bool m_was;
};

// This process's trust in the test's authority, given back at the end.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const QByteArray& pem)
        : m_before(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = m_before;
        trusting.addCaCertificates(QSslCertificate::fromData(pem));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(m_before); }
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

private:
    QSslConfiguration m_before;
};

class CompanyNetworkTest : public ServerTest {
protected:
    std::unique_ptr<ClientDevice> registered(const std::string& baseUrl,
                                             const std::string& username) {
        auto device = std::make_unique<ClientDevice>(baseUrl);
        run(device->client->registerAccount(username, "Nom de " + username, "motdepasse-solide"));
        device->openStore();
        return device;
    }

    // Signed in through this computer's own address, then set to reach the server at
    // `baseUrl` (through whatever proxy that takes).
    std::unique_ptr<ClientDevice> registeredDirectly(const std::string& baseUrl,
                                                     const std::string& username) {
        const auto direct = registered("http://127.0.0.1:" + std::to_string(port), username);
        // Retries a few milliseconds apart rather than a second.
        auto device = std::make_unique<ClientDevice>(baseUrl, tw::net::ClientTimings{20, 600});
        run(device->client->saveSession(*direct->client->session(),
                                        run(direct->client->deviceKeys())));
        device->openStore();
        return device;
    }

    static bool online(const ClientDevice& device) {
        const auto states = device.connectionStates();
        return !states.empty() && states.back() == "online";
    }

    static std::string refusalOf(const std::string& baseUrl) {
        ClientDevice device(baseUrl);
        try {
            run(device.client->registerAccount("awa", "Awa", "motdepasse-solide"));
        } catch (const tw::net::ApiError& e) {
            EXPECT_EQ(e.status(), 0);
            return e.what();
        }
        return "(accepté)";
    }
};

TEST_F(CompanyNetworkTest, BehindAProxyRequestsAndPushesGoThroughIt) {
    const auto alias = loopbackAlias();
    if (!alias) {
        GTEST_SKIP() << "no name of this computer for a loopback address in /etc/hosts";
    }
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready());
    const EnvironmentSetting http("http_proxy", proxy.url().toUtf8());
    const EnvironmentSetting https("https_proxy", proxy.url().toUtf8());
    const EnvironmentSetting none("no_proxy", "");

    // Awa's network only lets traffic out through the proxy; Bob's is direct.
    const std::string proxied = "http://" + alias->toStdString() + ":" + std::to_string(port);
    auto awa = registered(proxied, "awa");
    auto bob = registered("http://127.0.0.1:" + std::to_string(port), "bob");
    const auto& awaSession = *awa->client->session();
    const TestUser admin{awaSession.username, awaSession.token, awaSession.userId,
                         awaSession.deviceId, run(awa->client->deviceKeys())};
    const Community zou = buyCommunity(admin);
    const auto& bobSession = *bob->client->session();
    addToGroup(admin, zou.house,
               TestUser{bobSession.username, bobSession.token, bobSession.userId,
                        bobSession.deviceId, run(bob->client->deviceKeys())});

    awa->client->connectChannel();
    ASSERT_TRUE(waitUntil([&] { return online(*awa); }));
    run(bob->client->send(zou.house, tw::crypto::TextPayload{"par le proxy", tw::nowIsoTime()}));
    ASSERT_TRUE(waitUntil([&] { return !awa->eventsOf<tw::net::MessagesEvent>().empty(); }));
    EXPECT_EQ(awa->eventsOf<tw::net::MessagesEvent>().front().messages.front().plain.json().value(
                  "text", ""),
              "par le proxy");
    awa->client->disconnectChannel();

    // Requests and the channel both went through tunnels to the server; Bob's did not.
    const QString target = *alias + ":" + QString::number(port);
    EXPECT_GE(proxy.tunnels().count("CONNECT " + target), 2)
        << proxy.tunnels().join(", ").toStdString();
    EXPECT_FALSE(proxy.tunnels().join(' ').contains("127.0.0.1"));
}

TEST_F(CompanyNetworkTest, AProxyThatRefusesSaysSo) {
    const auto alias = loopbackAlias();
    if (!alias) {
        GTEST_SKIP() << "no name of this computer for a loopback address in /etc/hosts";
    }
    const std::string proxied = "http://" + alias->toStdString() + ":" + std::to_string(port);
    const EnvironmentSetting none("no_proxy", "");
    {
        Tinyproxy guarded(QStringLiteral("tw:secret"));
        ASSERT_TRUE(guarded.ready());
        const EnvironmentSetting http("http_proxy", guarded.url().toUtf8());
        EXPECT_EQ(refusalOf(proxied), tw::net::kProxyAuthenticationText);
        // The realtime channel says it too, once, as a problem waiting will not mend
        // (tarnwell-cli listen ends on it).
        auto carol = registeredDirectly(proxied, "carol");
        carol->client->connectChannel();
        ASSERT_TRUE(waitUntil([&] { return carol->connectionStates().size() >= 4; }, 10000));
        carol->client->disconnectChannel();
        std::vector<tw::net::ConnectionEvent> told;
        for (const auto& event : carol->eventsOf<tw::net::ConnectionEvent>()) {
            if (!event.problem.empty()) {
                told.push_back(event);
            }
        }
        std::string states;
        for (const auto& state : carol->connectionStates()) {
            states += state + " ";
        }
        ASSERT_EQ(told.size(), 1u) << states;
        EXPECT_EQ(told[0].problem, tw::net::kProxyAuthenticationText);
        EXPECT_TRUE(told[0].lasting);
    }
    {
        const EnvironmentSetting http("http_proxy", QByteArray("http://127.0.0.1:") +
                                                        QByteArray::number(freeLoopbackPort()));
        EXPECT_EQ(refusalOf(proxied), tw::net::kProxyRefusedText);
    }
    // This computer is never reached through a proxy, whatever the settings say.
    const EnvironmentSetting http("http_proxy", "http://127.0.0.1:1");
    EXPECT_EQ(refusalOf("http://127.0.0.1:" + std::to_string(port)), "(accepté)");
}

TEST_F(CompanyNetworkTest, BehindTlsTheCertificateIsCheckedAndARefusalNamed) {
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.made());
    const TrustedAuthority trust(certificates.authorityPem());

    {
        TlsFront front(certificates, "good", port);
        ASSERT_TRUE(front.ready());
        auto awa = registered(front.url().toStdString(), "awa");
        awa->client->connectChannel(); // wss through the same front
        ASSERT_TRUE(waitUntil([&] { return online(*awa); }));
        awa->client->disconnectChannel();
    }
    const struct {
        const char* certificate;
        std::string text;
    } refused[] = {
        {"stranger", "Certificat du serveur refusé : émetteur non reconnu (autorité de "
                     "certification inconnue de cet ordinateur, ou passerelle qui inspecte les "
                     "connexions)"},
        {"expired", "Certificat du serveur refusé : certificat expiré"},
        {"other-name",
         "Certificat du serveur refusé : il est établi pour un autre nom que celui du serveur"},
    };
    for (const auto& c : refused) {
        TlsFront front(certificates, c.certificate, port);
        ASSERT_TRUE(front.ready()) << c.certificate;
        EXPECT_EQ(refusalOf(front.url().toStdString()), c.text) << c.certificate;
    }
}

} // namespace
