// The fast reader of stored records against the general one: whatever the fast
// one accepts, the general one reads to exactly the same message; whatever it
// leaves, the general one reads or refuses with a tw::Error, never a crash.

#include "core/error.h"
#include "storage/record_reader.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::storage::RecordReader reader;
    std::string padded(reinterpret_cast<const char*>(data), size);
    padded.resize(size + tw::storage::RecordReader::padding());
    const std::optional<tw::storage::LocalMessage> fast =
        reader.read(std::string_view(padded.data(), size));

    std::optional<tw::storage::LocalMessage> general;
    try {
        general = tw::storage::LocalMessage::fromJson(
            tw::json::parse(std::string_view(padded.data(), size)));
    } catch (const tw::Error&) {
    }
    if (fast && (!general || fast->toJson().dump() != general->toJson().dump() ||
                 !(fast->plain == general->plain))) {
        std::abort(); // the two readers disagree
    }
    return 0;
}
