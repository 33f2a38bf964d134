#pragma once

// The words of the transfer protocol: signal payloads, the channel's label, the
// header and refusal, chunk sizes and the texts the receiving user sees.

#include "core/json.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::p2p {

inline constexpr const char* kChannelLabel = "tarnwell-file";
inline constexpr qsizetype kChunkSize = 49152;

inline constexpr const char* kNoAnswerText =
    "L'appareil qui partage ce document ne répond pas (hors ligne ou réseau bloquant).";
inline constexpr const char* kRefusalText = "Document plus disponible sur cet appareil";
inline constexpr const char* kBadChunkText = "Bloc corrompu ou clé incorrecte";
// A header that contradicts itself or the request (a first chunk past the end,
// a size that does not make its count of chunks, a resumption not asked for).
inline constexpr const char* kBadHeaderText = "En-tête de transfert incohérent : document refusé";
// A fetch cut short because its session ended (sign-out).
inline constexpr const char* kSessionEndedText = "Transfert interrompu : session terminée";

[[nodiscard]] inline std::uint64_t chunkCount(qsizetype size) {
    return static_cast<std::uint64_t>((size + kChunkSize - 1) / kChunkSize);
}

// Payloads of "signal" messages, fields in the order of the protocol. A request
// that resumes carries `from`, the first chunk wanted; a peer that does not know
// it serves everything and its header then says no `first`.
[[nodiscard]] Json requestSignal(const std::string& id, std::uint64_t from = 0);
// The `from` of a request: 0 when absent or not a whole number.
[[nodiscard]] std::uint64_t requestedFrom(const Json& payload);
[[nodiscard]] Json sdpSignal(const std::string& id, const Json& description);
[[nodiscard]] Json answerSignal(const std::string& id, const Json& description);
[[nodiscard]] Json iceSignal(const std::string& id, const std::string& role, const Json& candidate);

// `first`: the index of the first chunk that follows (0 for the whole content).
[[nodiscard]] Json transferHeader(std::uint64_t chunks, qsizetype size, std::uint64_t first = 0);
[[nodiscard]] Json transferRefusal(const std::string& error);

// What a text message on the channel says: a refusal's text, a header's chunk
// count, size and first chunk, or nothing (not JSON, or neither).
struct ChannelText {
    std::optional<std::string> refusal;
    std::optional<std::uint64_t> chunks;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> first;
};
[[nodiscard]] ChannelText readChannelText(const QByteArray& utf8);

} // namespace tw::p2p
