#pragma once

// tw.p2p: why a peer connection or a transfer failed (WebRTC, its signals, the
// transfer protocol). Warnings by default; it never carries a token, a key, a
// password or any content.

#include <QLoggingCategory>

namespace tw::p2p {

Q_DECLARE_LOGGING_CATEGORY(lcP2p)

} // namespace tw::p2p
