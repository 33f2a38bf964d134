/*
 * Turns a sealed row into a message in two steps: the blob is unsealed into one reused buffer,
 * then the text there goes to the fast reader and, when that gives nothing, to the general parser.
 * An Error thrown in either step becomes an empty result, so one bad row does not end a caller's
 * loop over many.
 */
#include "storage/row_opener.h"

#include "core/error.h"
#include "crypto/local_seal.h"

namespace tw::storage {

LocalMessage parseStoredRecord(std::string_view text, std::string_view at) {
    Json json = json::parse(text);
    json::requireObject(json, "LocalMessage");
    // A createdAt of another type is replaced as well as a missing one: {"createdAt": 5} read with
    // `at` "2024-01-01" ends up with "2024-01-01".
    if (const auto it = json.find("createdAt"); it == json.end() || !it->is_string()) {
        json["createdAt"] = std::string(at);
    }
    return LocalMessage::fromJson(std::move(json));
}

std::optional<std::string_view> RowOpener::openText(QByteArrayView blob) {
    try {
        const std::size_t size = crypto::openLocalInto(m_key, blob, crypto::kHistoryLabel, m_text,
                                                       RecordReader::padding());
        return std::string_view(m_text.data(), size);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<LocalMessage> RowOpener::read(std::string_view record, std::string_view at) {
    // `record` lies in m_text, with the room the fast reader reads past its end.
    if (auto message = m_reader.read(record)) {
        return message;
    }
    try {
        return parseStoredRecord(record, at);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<LocalMessage> RowOpener::open(QByteArrayView blob, std::string_view at) {
    const std::optional<std::string_view> record = openText(blob);
    return record ? read(*record, at) : std::nullopt;
}

} // namespace tw::storage
