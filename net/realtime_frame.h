#pragma once

// A frame of the realtime channel as the client reads it: anything that is not a
// frame it knows (not JSON, nested too deep, a wrong type, no usable id) is
// nothing, and is ignored.

#include "net/client_event.h"
#include "net/incoming_delivery.h"

#include <optional>
#include <string_view>
#include <variant>

namespace tw::net {

struct ReadyFrame {};

using RealtimeFrame = std::variant<ReadyFrame, IncomingDelivery, ChangedEvent, SignalEvent>;

[[nodiscard]] std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text);

} // namespace tw::net
