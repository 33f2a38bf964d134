#pragma once

// Reads stored history records fast: one parse with simdjson's parser (which
// picks the machine's fastest kernel at run time) and the texts copied once into
// the LocalMessage; a text message in its usual form builds no JSON value, any
// other payload is built as one. A text that is not a well-formed record gives
// nothing, so that the general reader can fail on it with its own French text.

#include "storage/local_message.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tw::storage {

class RecordReader {
public:
    RecordReader();
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // `text` must have `padding()` readable bytes after its end.
    [[nodiscard]] std::optional<LocalMessage> read(std::string_view text);
    [[nodiscard]] static std::size_t padding();

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser; // its buffers serve every row
};

} // namespace tw::storage
