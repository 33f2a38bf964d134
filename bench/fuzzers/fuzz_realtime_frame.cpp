// Any frame on the realtime channel is read into a frame the client knows or into
// nothing, never a crash; what it gives can be copied and written out again (a
// deeply nested payload once overflowed the stack there).

#include "net/realtime_frame.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<tw::net::RealtimeFrame> frame = tw::net::readRealtimeFrame(text);
    if (frame) {
        const tw::net::RealtimeFrame copy = *frame;
        if (const auto* signal = std::get_if<tw::net::SignalEvent>(&copy)) {
            (void)tw::json::dump(signal->payload);
        } else if (const auto* delivery = std::get_if<tw::net::IncomingDelivery>(&copy)) {
            (void)tw::json::dump(delivery->delivery.toJson());
        }
    }
    return 0;
}
