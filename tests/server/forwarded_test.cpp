// Who the caller is behind a reverse proxy: headers believed only from trusted proxies.

#include "core/error.h"
#include "server/forwarded.h"

#include <gtest/gtest.h>

using tw::server::TrustedProxies;

TEST(Forwarded, ClientAddressBelievesOnlyTrustedProxies) {
    const TrustedProxies trusted = TrustedProxies::parse("127.0.0.1, 10.0.0.0/8 ::1");
    const struct {
        // The address the connection itself comes from. Trust is decided on this value before
        // either header is read.
        const char* peer;
        const char* xForwardedFor;
        const char* forwarded;
        const char* client;
    } cases[] = {
        // A direct caller: its own headers count for nothing.
        {"203.0.113.7", "198.51.100.1", "", "203.0.113.7"},
        {"::ffff:203.0.113.7", "198.51.100.1", "", "203.0.113.7"},
        // Behind the proxy: the right-most address the proxies did not add themselves.
        {"127.0.0.1", "198.51.100.1", "", "198.51.100.1"},
        {"::ffff:127.0.0.1", "198.51.100.1", "", "198.51.100.1"},
        {"127.0.0.1", "6.6.6.6, 198.51.100.1", "", "198.51.100.1"},
        {"127.0.0.1", "6.6.6.6, 198.51.100.1, 10.1.2.3", "", "198.51.100.1"},
        {"127.0.0.1", " 2001:db8::5 ", "", "2001:db8::5"},
        // Nothing readable from the proxy: the proxy's own address.
        {"127.0.0.1", "", "", "127.0.0.1"},
        {"127.0.0.1", "pas-une-adresse", "", "127.0.0.1"},
        {"127.0.0.1", "198.51.100.1, pas-une-adresse", "", "127.0.0.1"},
        // Every hop trusted: the left-most.
        {"127.0.0.1", "10.0.0.2, 10.0.0.3", "", "10.0.0.2"},
        // Forwarded when there is no X-Forwarded-For.
        {"127.0.0.1", "", "for=198.51.100.1;proto=https", "198.51.100.1"},
        {"127.0.0.1", "", R"(for="[2001:db8::7]:4711", for=10.0.0.9)", "2001:db8::7"},
        {"127.0.0.1", "", R"(for="198.51.100.3:80")", "198.51.100.3"},
        {"127.0.0.1", "", "for=unknown", "127.0.0.1"},
        {"127.0.0.1", "", "for=_hidden", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            tw::server::addressText(tw::server::clientAddress(
                QHostAddress(QString::fromLatin1(c.peer)), c.xForwardedFor, c.forwarded, trusted)),
            c.client)
            << c.peer << " | " << c.xForwardedFor << " | " << c.forwarded;
    }
    // No proxy trusted (the default): every header is ignored.
    EXPECT_EQ(tw::server::addressText(tw::server::clientAddress(
                  QHostAddress("127.0.0.1"), "198.51.100.1", "for=198.51.100.2", {})),
              "127.0.0.1");
}

TEST(Forwarded, SchemeOnlyFromATrustedProxy) {
    const TrustedProxies trusted = TrustedProxies::parse("127.0.0.1");
    const QHostAddress proxy("127.0.0.1");
    const QHostAddress stranger("203.0.113.7");
    EXPECT_EQ(tw::server::forwardedScheme(proxy, "https", "", trusted), "https");
    // With several values the right-most counts, whatever its case, and the answer is in lower
    // case.
    EXPECT_EQ(tw::server::forwardedScheme(proxy, "http, HTTPS", "", trusted), "https");
    EXPECT_EQ(tw::server::forwardedScheme(proxy, "", "for=1.2.3.4;proto=https", trusted), "https");
    // A scheme other than http or https is not passed on: the answer falls back to http, as it
    // does when no header is present.
    EXPECT_EQ(tw::server::forwardedScheme(proxy, "gopher", "", trusted), "http");
    EXPECT_EQ(tw::server::forwardedScheme(proxy, "", "", trusted), "http");
    EXPECT_EQ(tw::server::forwardedScheme(stranger, "https", "proto=https", trusted), "http");
}

// An empty list is valid and trusts nobody, while one bad entry refuses the whole list.
TEST(Forwarded, TrustedProxiesNameTheEntryTheyCannotRead) {
    EXPECT_TRUE(TrustedProxies::parse("").isEmpty());
    EXPECT_TRUE(TrustedProxies::parse("192.168.0.0/16").contains(QHostAddress("192.168.4.5")));
    EXPECT_FALSE(TrustedProxies::parse("192.168.0.0/16").contains(QHostAddress("192.169.0.1")));
    // The prefix 33 exceeds the 32 bits of an IPv4 address. The last list starts with a readable
    // entry, which must not save it.
    for (const char* bad : {"nginx", "10.0.0.0/33", "1.2.3.4.5", "10.0.0.1, ::g"}) {
        try {
            (void)TrustedProxies::parse(QString::fromLatin1(bad));
            // Reached only when parse() accepted the bad list, since a throw jumps straight to the
            // handler.
            ADD_FAILURE() << bad;
        } catch (const tw::Error& e) {
            EXPECT_NE(std::string(e.what()).find("adresse ou plage CIDR attendue"),
                      std::string::npos)
                << e.what();
        }
    }
}
