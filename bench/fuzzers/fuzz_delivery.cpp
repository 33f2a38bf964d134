// Any JSON from the server, read as a Delivery and opened, ends in a payload or a
// tw::Error, never a crash. Inputs that open are checked against a real key pair.

#include "core/error.h"
#include "crypto/envelope.h"

#include <cstdint>
#include <string_view>

namespace {

struct Keys {
    tw::crypto::DeviceKeys me = tw::crypto::generateDeviceKeys();
    tw::crypto::DeviceKeys sender = tw::crypto::generateDeviceKeys();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Keys keys;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tw::Json json = tw::json::parse(text);
        const tw::crypto::Delivery delivery = tw::crypto::Delivery::fromJson(json);
        (void)tw::crypto::openEnvelope(delivery, delivery.wrappedKey.value_or(""), keys.me,
                                       keys.sender.signPk);
    } catch (const tw::Error&) {
        // Refusing malformed or forged input is the expected outcome.
    }
    return 0;
}
