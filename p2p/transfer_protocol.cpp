/*
 * Builds the JSON of the transfer's signals and channel texts, and reads channel texts back
 * without throwing: what does not fit leaves fields unset, and the caller decides by which are
 * present.
 */
#include "p2p/transfer_protocol.h"

#include <QByteArray>

namespace tw::p2p {

Json requestSignal(const std::string& id) {
    return Json{{"kind", "request"}, {"id", id}};
}

Json sdpSignal(const std::string& id, const Json& description) {
    return Json{{"kind", "sdp"}, {"id", id}, {"sdp", description}};
}

Json answerSignal(const std::string& id, const Json& description) {
    return Json{{"kind", "answer"}, {"id", id}, {"sdp", description}};
}

Json iceSignal(const std::string& id, const std::string& role, const Json& candidate) {
    return Json{{"kind", "ice"}, {"id", id}, {"role", role}, {"candidate", candidate}};
}

Json transferHeader(std::uint64_t chunks, qsizetype size) {
    return Json{{"chunks", chunks}, {"size", size}};
}

Json transferRefusal(const std::string& error) {
    return Json{{"error", error}};
}

ChannelText readChannelText(const QByteArray& utf8) {
    ChannelText read;
    const Json json = json::parseOrDiscard(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (!json.is_object()) {
        return read;
    }
    // A refusal wins over any counts beside it. An "error" that is not a string is ignored and the
    // counts are still read.
    if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
        read.refusal = error->get<std::string>();
        return read;
    }
    const auto count = [&](const char* field) -> std::optional<std::uint64_t> {
        const auto it = json.find(field);
        // The sign is tested before the unsigned read, where -1 would become 18446744073709551615.
        // Each field is judged alone, so one may be set without the other.
        if (it == json.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
            return std::nullopt;
        }
        return it->get<std::uint64_t>();
    };
    read.chunks = count("chunks");
    read.size = count("size");
    return read;
}

} // namespace tw::p2p
