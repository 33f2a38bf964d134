#include "storage/row_opener.h"

#include "crypto/error.h"
#include "crypto/local_seal.h"

namespace tw::storage {

LocalMessage parseStoredRecord(std::string_view text, std::string_view at) {
    Json json = json::parse(text);
    json::requireObject(json, "LocalMessage");
    if (const auto it = json.find("createdAt"); it == json.end() || !it->is_string()) {
        json["createdAt"] = std::string(at);
    }
    return LocalMessage::fromJson(std::move(json));
}

std::optional<LocalMessage> RowOpener::open(QByteArrayView blob, std::string_view at) {
    try {
        const std::size_t size = crypto::openLocalInto(m_key, blob, crypto::kHistoryLabel, m_text,
                                                       RecordReader::padding());
        const std::string_view record(m_text.data(), size);
        if (auto message = m_reader.read(record)) {
            return message;
        }
        return parseStoredRecord(record, at);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace tw::storage
