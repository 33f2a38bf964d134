/*
 * Builds the channel's frames as JSON objects, each with its tag under "type"; the functions keep
 * no state and send nothing themselves.
 */
#include "protocol/realtime.h"

namespace tw::protocol::frames {

Json hello(const std::string& token) {
    return Json{{kType, kHello}, {kToken, token}};
}

Json signalTo(const std::string& toDeviceId, const std::string& groupId, const Json& payload) {
    return Json{
        {kType, kSignal}, {kToDeviceId, toDeviceId}, {kGroupId, groupId}, {kPayload, payload}};
}

Json ready() {
    return Json{{kType, kReady}};
}

Json delivery(const Json& delivery) {
    // "delivery" is both the tag's value and the key of the content: {"type": "delivery",
    // "delivery": {...}}.
    return Json{{kType, kDelivery}, {kDelivery, delivery}};
}

Json changed(const std::string& scope, const std::optional<std::string>& groupId) {
    Json frame{{kType, kChanged}, {kScope, scope}};
    json::putOptional(frame, kGroupId, groupId);
    return frame;
}

// Has the same "signal" tag as signalTo; the from fields, in place of toDeviceId, tell them apart.
Json signalFrom(const std::string& fromDeviceId, const std::string& fromUserId,
                const std::string& groupId, const Json& payload) {
    return Json{{kType, kSignal},
                {kFromDeviceId, fromDeviceId},
                {kFromUserId, fromUserId},
                {kGroupId, groupId},
                {kPayload, payload}};
}

} // namespace tw::protocol::frames
