/*
 * Builds and reads the JSON by which two devices arrange a transfer: signals that ask for content
 * and set up the connection, then the header or refusal read from the channel. Numbers from the
 * other device are taken only as whole and not negative; otherwise they count as absent.
 */
#include "p2p/transfer_protocol.h"

#include <QByteArray>

namespace tw::p2p {

namespace {

// Refuses -1, 2.5 and "3" alike, and also values above the int64 range, which read as negative
// here.
std::optional<std::uint64_t> wholeNumber(const Json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

} // namespace

Json requestSignal(const std::string& id, std::uint64_t from) {
    Json request{{"kind", "request"}, {"id", id}};
    // Left out at 0, since requestedFrom() reads a missing field as 0, the start.
    if (from > 0) {
        request["from"] = from;
    }
    return request;
}

std::uint64_t requestedFrom(const Json& payload) {
    return payload.is_object() ? wholeNumber(payload, "from").value_or(0) : 0;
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

Json transferHeader(std::uint64_t chunks, qsizetype size, std::uint64_t first) {
    return Json{{"chunks", chunks}, {"size", size}, {"first", first}};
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
    // A refusal wins over header fields in the same text.
    if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
        read.refusal = error->get<std::string>();
        return read;
    }
    read.chunks = wholeNumber(json, "chunks");
    read.size = wholeNumber(json, "size");
    read.first = wholeNumber(json, "first");
    return read;
}

} // namespace tw::p2p
