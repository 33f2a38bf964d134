#pragma once

// What ServerClient tells its listeners: the main window, the conversation view,
// the administration panel and the peer-to-peer transfer.

#include "core/json.h"
#include "storage/local_message.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::net {

struct ConnectionEvent {
    std::string state; // "connecting", "online", "offline"
    // Why the channel could not open, in French: said with the first "offline" it
    // causes only, until the channel is ready again (the retries go on as before).
    std::string problem{};
    // The problem needs the person: a retry alone will not mend it (a proxy's
    // identification refused, a certificate refused).
    bool lasting = false;
};

// These messages of this group are now in the history store: `messages` new,
// `changed` kept before and now edited, deleted or reacted to.
struct MessagesEvent {
    std::string groupId;
    std::vector<storage::LocalMessage> messages;
    std::vector<storage::LocalMessage> changed{};
    // The user's own documents a deletion took back: no longer served.
    std::vector<std::string> withdrawnFiles{};
};

struct ChangedEvent {
    std::string scope;
    std::optional<std::string> groupId;
};

// A signalling message from another device, for the peer-to-peer transfer.
struct SignalEvent {
    std::string fromDeviceId;
    std::string fromUserId;
    std::string groupId;
    Json payload;
};

struct WarningEvent {
    std::string message;
};

// The session has ended and has already been forgotten.
struct LogoutEvent {};

using ClientEvent = std::variant<ConnectionEvent, MessagesEvent, ChangedEvent, SignalEvent,
                                 WarningEvent, LogoutEvent>;

} // namespace tw::net
