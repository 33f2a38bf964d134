#pragma once

// The STUN server and TURN relays a peer connection gathers its candidates
// through, in the forms webrtcbin takes ("stun://host:port",
// "turn://user:password@host:port?transport=udp"), made from what the server
// hands out.

#include "protocol/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace tw::p2p {

struct IceServers {
    std::string stunServer;               // empty: the program's own STUN host
    std::vector<std::string> turnServers; // with their credentials
    friend bool operator==(const IceServers&, const IceServers&) = default;
};

// A server's answer, read as the relays' own rules want: STUN entries without
// credentials, "turn:"/"turns:" entries with theirs (others are left out, with a
// line in the log).
[[nodiscard]] IceServers iceServersFrom(const protocol::IceConfig& config);

// "turn:host:port?transport=tcp" with its credentials, escaped so that a ':'
// of the user name or a '/' of the password stays theirs. Empty when `uri` is
// not a relay's.
[[nodiscard]] std::string turnServerUri(std::string_view uri, std::string_view username,
                                        std::string_view credential);

// How the bytes of a peer connection go: straight between the two devices, or
// through a relay; unknown until ICE picks a pair.
enum class IcePath { Unknown, Direct, Relay };
[[nodiscard]] const char* pathName(IcePath path);

} // namespace tw::p2p
