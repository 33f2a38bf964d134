#pragma once

#include "storage/local_message.h"
#include "storage/record_reader.h"

#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

namespace tw::storage {

// Opens sealed history rows one after another: the fast reader for the usual
// record, the general one (with its checks) for anything else.
class RowOpener {
public:
    // `key` must outlive the opener.
    explicit RowOpener(QByteArrayView key)
        : m_key(key) {}

    // The row's message, or nothing when it is sealed under another key, damaged
    // or not a message; such a row is left on disk as it is.
    [[nodiscard]] std::optional<LocalMessage> open(QByteArrayView blob, std::string_view at);
    // The same in two steps: the row's record text (valid until the next call),
    // or nothing; then the message that text holds, or nothing.
    [[nodiscard]] std::optional<std::string_view> openText(QByteArrayView blob);
    [[nodiscard]] std::optional<LocalMessage> read(std::string_view record, std::string_view at);

private:
    QByteArrayView m_key;
    RecordReader m_reader;
    std::string m_text; // each record in turn, with the room the fast reader reads past its end
};

// The general reader. A record whose createdAt is missing or not text takes the
// time stored beside it in clear, so it is still listed in a sensible place
// instead of vanishing. Throws tw::Error.
[[nodiscard]] LocalMessage parseStoredRecord(std::string_view text, std::string_view at);

} // namespace tw::storage
