#pragma once

// Symmetric sealing of bytes the client already holds a key for: a random nonce
// in front of an XChaCha20-Poly1305 ciphertext, bound to a context label.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::crypto {

inline constexpr std::string_view kLocalLabel = "tarnwell/local";
inline constexpr std::string_view kHistoryLabel = "tarnwell/history";
inline constexpr qsizetype kLocalKeySize = 32;
inline constexpr qsizetype kLocalSealOverhead = 40; // 24-byte nonce + 16-byte tag

// The label of chunk `index` of the transfer `transferId`.
[[nodiscard]] std::string fileChunkLabel(std::string_view transferId, std::uint64_t index);

// Throws tw::Error only when the key is not 32 bytes.
[[nodiscard]] QByteArray sealLocal(QByteArrayView key, QByteArrayView plaintext,
                                   std::string_view label = kLocalLabel);

// Throws tw::Error when the blob does not open under this key and label (wrong
// key, other label, changed byte, fewer than 40 bytes), without saying which.
[[nodiscard]] QByteArray openLocal(QByteArrayView key, QByteArrayView blob,
                                   std::string_view label = kLocalLabel);

// openLocal into a buffer the caller keeps across many blobs: `out` is resized to
// the plaintext followed by `spare` bytes of room, and the plaintext's size is
// returned. Fails as openLocal does.
std::size_t openLocalInto(QByteArrayView key, QByteArrayView blob, std::string_view label,
                          std::string& out, std::size_t spare = 0);

} // namespace tw::crypto
