// What the server hands out, made into what webrtcbin reads.

#include "p2p/ice_servers.h"

#include <gtest/gtest.h>

using namespace tw::p2p;

TEST(IceServers, RelaysKeepTheirCredentialsWholeInTheUri) {
    const struct {
        std::string uri;
        std::string expected;
    } cases[] = {
        {"turn:relais.example.com:3478?transport=udp",
         "turn://1767225600%3Ausr-1:a%2Fb%2Bc%3D@relais.example.com:3478?transport=udp"},
        {"turn:relais.example.com?transport=tcp",
         "turn://1767225600%3Ausr-1:a%2Fb%2Bc%3D@relais.example.com:3478?transport=tcp"},
        {"turns:relais.example.com",
         "turns://1767225600%3Ausr-1:a%2Fb%2Bc%3D@relais.example.com:5349"},
        {"turns:198.51.100.2:443?transport=tcp",
         "turns://1767225600%3Ausr-1:a%2Fb%2Bc%3D@198.51.100.2:443?transport=tcp"},
        // Not a relay's address: nothing webrtcbin could misread.
        {"stun:relais.example.com:3478", ""},
        {"turn:relais.example.com:3478?transport=udp&x=@autre", ""},
        {"turn:user@relais.example.com", ""},
        {"http://relais.example.com", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turnServerUri(c.uri, "1767225600:usr-1", "a/b+c="), c.expected) << c.uri;
    }
}

TEST(IceServers, TheServersAnswerGivesOneStunServerAndTheRelaysWithCredentials) {
    const auto config = tw::protocol::IceConfig::fromJson(tw::Json::parse(R"({
        "iceServers": [
            {"urls": ["stun:stun.example.com", "stun:second.example.com:3479"]},
            {"urls": ["turn:relais.example.com:3478?transport=udp", "ftp://x", "turns:relais.example.com:443?transport=tcp"],
             "username": "1:u", "credential": "c"},
            {"urls": ["turn:sans-identifiants.example.com"]}
        ],
        "ttl": 600})"));
    const IceServers servers = iceServersFrom(config);
    EXPECT_EQ(servers.stunServer, "stun://stun.example.com:3478");
    EXPECT_EQ(servers.turnServers,
              (std::vector<std::string>{"turn://1%3Au:c@relais.example.com:3478?transport=udp",
                                        "turns://1%3Au:c@relais.example.com:443?transport=tcp"}));
    // Nothing handed out: the program's own STUN host, no relay.
    EXPECT_EQ(iceServersFrom(tw::protocol::IceConfig{}), IceServers{});
}
