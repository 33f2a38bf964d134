#pragma once

// The words of the transfer protocol: signal payloads, the channel's label, the
// header and refusal, chunk sizes and the texts the receiving user sees.

#include "crypto/json.h"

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
// A fetch cut short because its session ended (sign-out).
inline constexpr const char* kSessionEndedText = "Transfert interrompu : session terminée";

[[nodiscard]] inline std::uint64_t chunkCount(qsizetype size) {
    return static_cast<std::uint64_t>((size + kChunkSize - 1) / kChunkSize);
}

// Payloads of "signal" messages, fields in the order of the protocol.
[[nodiscard]] Json requestSignal(const std::string& id);
[[nodiscard]] Json sdpSignal(const std::string& id, const Json& description);
[[nodiscard]] Json answerSignal(const std::string& id, const Json& description);
[[nodiscard]] Json iceSignal(const std::string& id, const std::string& role, const Json& candidate);

[[nodiscard]] Json transferHeader(std::uint64_t chunks, qsizetype size);
[[nodiscard]] Json transferRefusal(const std::string& error);

// What a text message on the channel says: a refusal's text, a header's chunk
// count and size, or nothing (not JSON, or neither).
struct ChannelText {
    std::optional<std::string> refusal;
    std::optional<std::uint64_t> chunks;
    std::optional<std::uint64_t> size;
};
[[nodiscard]] ChannelText readChannelText(const QByteArray& utf8);

} // namespace tw::p2p
