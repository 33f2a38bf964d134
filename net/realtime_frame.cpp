/*
 * Turns one text message into the variant member that its type field selects. A delivery is handed
 * to readIncomingDelivery() and dropped when that gives nothing, while changed and signal frames
 * are read leniently: a text field that is absent or of the wrong type becomes an empty string.
 */
#include "net/realtime_frame.h"

#include "protocol/realtime.h"

namespace tw::net {

namespace frames = protocol::frames;

namespace {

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
    const auto type = frame.find(frames::kType);
    if (type == frame.end() || !type->is_string()) {
        return std::nullopt;
    }
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == frames::kReady) {
        return ReadyFrame{};
    }
    if (kind == frames::kDelivery) {
        // The same constant serves twice: as the value of the type field and as the key that holds
        // the delivery.
        const auto delivery = frame.find(frames::kDelivery);
        if (delivery == frame.end()) {
            return std::nullopt;
        }
        // Without an id it can be neither stored nor acknowledged.
        if (auto incoming = readIncomingDelivery(*delivery)) {
            return std::move(*incoming);
        }
        return std::nullopt;
    }
    if (kind == frames::kChanged) {
        ChangedEvent event{textField(frame, frames::kScope), std::nullopt};
        // Unlike the scope, a group id that is absent or not a string stays nullopt, so it can be
        // told from an empty one.
        const auto groupId = frame.find(frames::kGroupId);
        if (groupId != frame.end() && groupId->is_string()) {
            event.groupId = groupId->get<std::string>();
        }
        return event;
    }
    if (kind == frames::kSignal) {
        SignalEvent signal{textField(frame, frames::kFromDeviceId),
                           textField(frame, frames::kFromUserId),
                           textField(frame, frames::kGroupId), Json()};
        if (const auto payload = frame.find(frames::kPayload); payload != frame.end()) {
            // `frame` is a local that is not read again, so the payload can be moved out of it.
            signal.payload = std::move(*payload);
        }
        return signal;
    }
    return std::nullopt;
}

} // namespace tw::net
