/*
 * Seals and opens byte blocks under a 32-byte symmetric key with libsodium's XChaCha20-Poly1305,
 * laid out as nonce, ciphertext and tag. The label goes in as associated data: it is authenticated
 * but not stored in the block, so whoever opens it has to supply the same one. Both ways of
 * opening first call plaintextSize, which readies the library, checks key and length and gives the
 * size to allocate, and then decrypt through openInto.
 */
#include "crypto/local_seal.h"

#include "core/error.h"
#include "crypto/sodium.h"

#include <sodium.h>

namespace tw::crypto {

namespace {

constexpr qsizetype kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

// A mismatch between the header's literal sizes and libsodium's stops the build here, before it
// can upset the buffer arithmetic below.
static_assert(kNonceSize + crypto_aead_xchacha20poly1305_ietf_ABYTES == kLocalSealOverhead);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kLocalKeySize);

const unsigned char* bytes(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

void checkKey(QByteArrayView key) {
    if (key.size() != kLocalKeySize) {
        throw Error("Clé de chiffrement local invalide");
    }
}

} // namespace

// Transfer "ab" with index 3 gives "tarnwell/file|ab|3", so a chunk moved to another position or
// transfer does not open.
std::string fileChunkLabel(std::string_view transferId, std::uint64_t index) {
    std::string label = "tarnwell/file|";
    label.append(transferId).append("|").append(std::to_string(index));
    return label;
}

QByteArray sealLocal(QByteArrayView key, QByteArrayView plaintext, std::string_view label) {
    ensureReady();
    checkKey(key);
    QByteArray blob(plaintext.size() + kLocalSealOverhead, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // A fresh nonce per call is what allows many blocks under one key; it is written first because
    // the encryption reads it back from `out`.
    randombytes_buf(out, kNonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceSize, &written, bytes(plaintext),
                                               static_cast<unsigned long long>(plaintext.size()),
                                               reinterpret_cast<const unsigned char*>(label.data()),
                                               label.size(), nullptr, out, bytes(key));
    return blob;
}

namespace {

// Opens `blob` into `out`, which has room for its plaintext.
void openInto(QByteArrayView key, QByteArrayView blob, std::string_view label, char* out) {
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out), &written, nullptr, bytes(blob) + kNonceSize,
            static_cast<unsigned long long>(blob.size() - kNonceSize),
            reinterpret_cast<const unsigned char*>(label.data()), label.size(), bytes(blob),
            bytes(key)) != 0) {
        throw Error("Bloc scellé illisible");
    }
}

qsizetype plaintextSize(QByteArrayView key, QByteArrayView blob) {
    ensureReady();
    checkKey(key);
    // Keeps the subtraction from going negative: 39 bytes would give -1, while exactly 40 is a
    // sealed empty plaintext.
    if (blob.size() < kLocalSealOverhead) {
        throw Error("Bloc scellé illisible");
    }
    return blob.size() - kLocalSealOverhead;
}

} // namespace

QByteArray openLocal(QByteArrayView key, QByteArrayView blob, std::string_view label) {
    QByteArray plaintext(plaintextSize(key, blob), Qt::Uninitialized);
    openInto(key, blob, label, plaintext.data());
    return plaintext;
}

std::size_t openLocalInto(QByteArrayView key, QByteArrayView blob, std::string_view label,
                          std::string& out, std::size_t spare) {
    const auto size = static_cast<std::size_t>(plaintextSize(key, blob));
    // This happens before the tag is checked, so after a failure the former content of `out` is no
    // longer intact.
    out.resize(size + spare);
    openInto(key, blob, label, out.data());
    return size;
}

} // namespace tw::crypto
