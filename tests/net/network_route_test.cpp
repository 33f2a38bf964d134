// Which proxy a connection takes, as the system's settings say, and what a
// proxy's refusal is called.

#include "net/api_error.h"
#include "net/network_route.h"

#include <QAbstractSocket>

#include <gtest/gtest.h>

namespace {

// The proxy variables of the environment, each set alone for one case and the
// ones before given back at the end.
class ProxyVariables {
public:
    ProxyVariables() {
        for (const char* name : kNames) {
            m_saved.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
    }
    ~ProxyVariables() {
        for (const auto& [name, value, set] : m_saved) {
            if (set) {
                qputenv(name, value);
            } else {
                qunsetenv(name);
            }
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;
    static void only(const char* name, const QByteArray& value) {
        for (const char* other : kNames) {
            qunsetenv(other);
        }
        qputenv(name, value);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
    std::vector<std::tuple<const char*, QByteArray, bool>> m_saved;
};

} // namespace

// The realtime channel goes through the proxy its requests take: a wss:// address
// is asked for as its https:// one, ws:// as http://.
TEST(NetworkRoute, TheChannelTakesTheProxyOfItsRequests) {
    const ProxyVariables variables;
    const struct {
        const char* variable;
        const char* url;
    } cases[] = {
        {"https_proxy", "https://messagerie.example.com"},
        {"https_proxy", "wss://messagerie.example.com/v1/ws"},
        {"HTTPS_PROXY", "wss://messagerie.example.com/v1/ws"},
        {"http_proxy", "http://messagerie.example.com:3010"},
        {"http_proxy", "ws://messagerie.example.com:3010/v1/ws"},
        {"HTTP_PROXY", "ws://messagerie.example.com:3010/v1/ws"},
    };
    for (const auto& c : cases) {
        ProxyVariables::only(c.variable, "http://proxy.example.com:3128");
        const QNetworkProxy proxy = tw::net::proxyFor(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy) << c.variable << " " << c.url;
        EXPECT_EQ(proxy.hostName(), "proxy.example.com") << c.variable << " " << c.url;
        EXPECT_EQ(proxy.port(), 3128) << c.variable << " " << c.url;
    }
    // This computer is never reached through a proxy.
    ProxyVariables::only("https_proxy", "http://proxy.example.com:3128");
    EXPECT_EQ(tw::net::proxyFor(QUrl("wss://127.0.0.1:3010/v1/ws")).type(), QNetworkProxy::NoProxy);
}

TEST(NetworkRoute, AProxysRefusalIsNamed) {
    // Qt reports a proxy's 403 to CONNECT as an access error.
    EXPECT_EQ(tw::net::connectionFailureText(QAbstractSocket::SocketAccessError, {}, true),
              tw::net::kProxyRefusedText);
    EXPECT_EQ(tw::net::connectionFailureText(QAbstractSocket::SocketAccessError, {}, false),
              tw::net::kNetworkErrorText);
    // A channel whose upgrade a proxy answered with its own status.
    const auto refused = tw::net::channelProblem(
        QAbstractSocket::ConnectionRefusedError,
        "QWebSocketPrivate::processHandshake: Unhandled http status code: 502 (Bad Gateway).", {},
        false);
    EXPECT_EQ(refused.text, tw::net::kBehindProxyDownText);
    EXPECT_FALSE(refused.lasting);
    const auto identification =
        tw::net::channelProblem(QAbstractSocket::ProxyAuthenticationRequiredError,
                                "Proxy requires authentication", {}, true);
    EXPECT_EQ(identification.text, tw::net::kProxyAuthenticationText);
    EXPECT_TRUE(identification.lasting);
}
