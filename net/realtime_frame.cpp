/*
 * Turns one text frame of the realtime channel into a typed value in steps: parse, require an
 * object, read its "type", then build the matching variant member. A delivery goes through
 * readIncomingDelivery and is dropped when that gives nothing; "changed" and "signal" frames
 * tolerate missing fields.
 */
#include "net/realtime_frame.h"

namespace tw::net {

namespace {

// A missing field and one of the wrong type both give an empty string, so callers cannot tell them
// apart.
std::string textField(const Json& frame, const char* field) {
    const auto it = frame.find(field);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text) {
    Json frame = json::parseOrDiscard(text);
    if (!frame.is_object()) {
        return std::nullopt;
    }
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string()) {
        return std::nullopt;
    }
    // Refers into `frame`, so `frame` must outlive every use of `kind`.
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "ready") {
        return ReadyFrame{};
    }
    if (kind == "delivery") {
        const auto delivery = frame.find("delivery");
        if (delivery == frame.end()) {
            return std::nullopt;
        }
        // Without an id it can be neither stored nor acknowledged.
        if (auto incoming = readIncomingDelivery(*delivery)) {
            return std::move(*incoming);
        }
        return std::nullopt;
    }
    if (kind == "changed") {
        ChangedEvent event{textField(frame, "scope"), std::nullopt};
        const auto groupId = frame.find("groupId");
        // Unlike scope, an absent groupId stays distinct from an empty one.
        if (groupId != frame.end() && groupId->is_string()) {
            event.groupId = groupId->get<std::string>();
        }
        return event;
    }
    if (kind == "signal") {
        SignalEvent signal{textField(frame, "fromDeviceId"), textField(frame, "fromUserId"),
                           textField(frame, "groupId"), Json()};
        // Without a payload the signal is still returned, carrying JSON null.
        if (const auto payload = frame.find("payload"); payload != frame.end()) {
            signal.payload = std::move(*payload);
        }
        return signal;
    }
    return std::nullopt;
}

} // namespace tw::net
