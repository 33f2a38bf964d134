#pragma once

// WebRTC peer connections over GStreamer's webrtcbin (libnice ICE, DTLS, SCTP).
// Every GStreamer callback arrives on a GStreamer thread: it copies what it was
// given and posts it to the Qt thread, where it is dropped if its connection
// has gone meanwhile.

#include "p2p/peer_connection.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::p2p {

struct GstPeerOptions {
    // The host of the STUN server, "stun:{host}:3478", when the server hands out
    // none.
    std::string stunHost;
    // Candidates on 127.0.0.1 only, for tests: the machine's real interfaces are
    // never used.
    bool loopbackOnly = false;
};

class GstPeerConnectionFactory final : public PeerConnectionFactory {
public:
    explicit GstPeerConnectionFactory(GstPeerOptions options);
    // Ends a warm-up still under way: no pipeline outlives its factory.
    ~GstPeerConnectionFactory() override;
    [[nodiscard]] std::unique_ptr<PeerConnection> create(const IceServers& servers) override;

    // The first offer and the first answer of a process each cost about 200 ms
    // (DTLS set-up): paying both once, early, keeps them off the first transfer.
    // Runs on its own; awaiting it is only for measurements.
    QCoro::Task<void> warmUp();

private:
    static void ensureGstreamer();

    GstPeerOptions m_options;
    std::vector<std::weak_ptr<PeerConnection>> m_warming;
};

} // namespace tw::p2p
