#pragma once

// Where a fetch puts what it receives: memory for a share of history, a partial
// file on the disk for a document. A sink may start from a chunk it already
// holds; the header the sender answers with says where the chunks really start.

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace tw::p2p {

class FetchSink {
public:
    virtual ~FetchSink() = default;

    // The first chunk to ask for: how many this sink already holds.
    [[nodiscard]] virtual std::uint64_t resumeFrom() const { return 0; }
    // The header arrived: chunks `first` to `chunks` - 1 of a content of `size`
    // bytes follow (`first` is at most resumeFrom()). Throws tw::Error to end the
    // fetch with its text.
    virtual void begin(std::uint64_t first, std::uint64_t chunks,
                       std::optional<std::uint64_t> size) = 0;
    // The next chunk, opened. Throws tw::Error (a full disk) to end the fetch.
    virtual void write(QByteArrayView chunk) = 0;
};

} // namespace tw::p2p
