#pragma once

// The frames of the realtime channel ("/v1/ws"), each a JSON object tagged by
// "type": the device's "hello" and outgoing "signal", the server's "ready",
// "delivery", "changed" and relayed "signal".

#include "core/json.h"

#include <optional>
#include <string>

namespace tw::protocol::frames {

// The tag and the frames' names.
inline constexpr const char* kType = "type";
inline constexpr const char* kHello = "hello";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kDelivery = "delivery";
inline constexpr const char* kChanged = "changed";
inline constexpr const char* kSignal = "signal";

// Their fields.
inline constexpr const char* kToken = "token";
inline constexpr const char* kScope = "scope";
inline constexpr const char* kGroupId = "groupId";
inline constexpr const char* kToDeviceId = "toDeviceId";
inline constexpr const char* kFromDeviceId = "fromDeviceId";
inline constexpr const char* kFromUserId = "fromUserId";
inline constexpr const char* kPayload = "payload";

// The device: signs in on the channel; asks for a signal to reach another device.
[[nodiscard]] Json hello(const std::string& token);
[[nodiscard]] Json signalTo(const std::string& toDeviceId, const std::string& groupId,
                            const Json& payload);

// The server: the channel is signed in; a delivery pushed; something changed for
// the user (a scope, and the group it concerns); a signal from another device.
[[nodiscard]] Json ready();
[[nodiscard]] Json delivery(const Json& delivery);
[[nodiscard]] Json changed(const std::string& scope, const std::optional<std::string>& groupId);
[[nodiscard]] Json signalFrom(const std::string& fromDeviceId, const std::string& fromUserId,
                              const std::string& groupId, const Json& payload);

} // namespace tw::protocol::frames
