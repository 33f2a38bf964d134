/*
 * Seals a payload for several devices and opens it on one of them. Sealing encrypts the text once
 * under a fresh key, signs the identifiers, nonce and ciphertext digest, then wraps that key for
 * each recipient. Opening goes the other way: signature, then key, then content. Both directions
 * build the associated data and the signature input with the same two functions, so changing
 * either text makes envelopes sealed earlier fail to open.
 */
#include "crypto/envelope.h"

#include "core/error.h"
#include "core/json.h"
#include "crypto/encoding.h"
#include "crypto/secret_bytes.h"
#include "crypto/sodium.h"

#include <QString>

#include <array>
#include <sodium.h>

namespace tw::crypto {

namespace {

// The pointer borrows the array's storage, so it holds only while that array lives unchanged.
const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned long long length(const QByteArray& data) {
    return static_cast<unsigned long long>(data.size());
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Decodes a private key into a SecretBytes of exactly the expected size. fromBase64 never fails,
// so damaged text is noticed here only through its length.
SecretBytes decodeSecret(std::string_view base64, std::size_t expectedSize, const char* what) {
    QByteArray decoded = fromBase64(base64);
    SecretBytes secret(decoded);
    // Wiped before the length check, so the plain buffer is cleared on the throwing path too.
    // Unlike a plain memset, sodium_memzero is not optimised away.
    sodium_memzero(decoded.data(), static_cast<std::size_t>(decoded.size()));
    if (static_cast<std::size_t>(secret.size()) != expectedSize) {
        throw Error(std::string("Clé de l'appareil invalide : ") + what);
    }
    return secret;
}

// Invalid UTF-8 inside the decrypted text is replaced by U+FFFD instead of making
// the message unreadable; the slower repair runs only when the fast parse fails.
Json parsePayloadText(const QByteArray& text) {
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    // Json::parse is called directly below, so the depth limit that json::parse would apply has to
    // be checked here.
    if (json::nestsTooDeep(view)) {
        throw Error("Donnée invalide : JSON trop imbriqué");
    }
    try {
        return Json::parse(view);
    } catch (const Json::exception&) {
    }
    const std::string repaired = QString::fromUtf8(text).toStdString();
    return Json::parse(repaired); // throws when the text is simply not JSON
}

// The binding joins its parts with "|": a part that holds one could make two
// different (group, id, device) triples sign the same text.
bool hasSeparator(std::string_view part) {
    return part.find('|') != std::string_view::npos;
}

// Group "a|b" with id "c" and group "a" with id "b|c" would both join as "a|b|c". Sealing and
// opening both call this before building any joined text.
void checkBindingParts(std::string_view groupId, std::string_view id,
                       std::string_view senderDeviceId) {
    if (hasSeparator(groupId) || hasSeparator(id) || hasSeparator(senderDeviceId)) {
        throw EnvelopeError(std::string(kSeparatorInIdText));
    }
}

} // namespace

DeviceKeys generateDeviceKeys() {
    ensureReady();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> signPk{};
    SecretBytes signSk(crypto_sign_SECRETKEYBYTES);
    std::array<unsigned char, crypto_box_PUBLICKEYBYTES> boxPk{};
    SecretBytes boxSk(crypto_box_SECRETKEYBYTES);
    crypto_sign_keypair(signPk.data(), signSk.data());
    crypto_box_keypair(boxPk.data(), boxSk.data());
    // All four arguments are std::string, so the compiler would not notice two of them swapped.
    return DeviceKeys(toBase64(QByteArrayView(signPk.data(), signPk.size())),
                      toBase64(signSk.view()), toBase64(QByteArrayView(boxPk.data(), boxPk.size())),
                      toBase64(boxSk.view()));
}

// Builds the text the cipher authenticates without encrypting: group g, id i and device d give
// "tarnwell/v1|g|i|d". It is not stored in the envelope; the opener rebuilds it from the
// envelope's fields, and a single differing byte makes decryption fail.
std::string envelopeAssociatedData(std::string_view groupId, std::string_view id,
                                   std::string_view senderDeviceId) {
    std::string data;
    data.reserve(12 + groupId.size() + id.size() + senderDeviceId.size() + 2);
    data.append("tarnwell/v1|")
        .append(groupId)
        .append("|")
        .append(id)
        .append("|")
        .append(senderDeviceId);
    return data;
}

// Builds the text that is signed. The ciphertext enters as the digest of its decoded bytes, so
// another base64 spelling of the same bytes gives the same input. The nonce enters as text, so
// respelling it breaks the signature.
std::string envelopeSignatureInput(std::string_view groupId, std::string_view id,
                                   std::string_view senderDeviceId, std::string_view nonce,
                                   std::string_view ciphertextBase64) {
    ensureReady();
    const QByteArray ciphertext = fromBase64(ciphertextBase64);
    std::array<unsigned char, 32> digest{};
    // An unkeyed BLAKE2b hash of 32 bytes, which becomes 44 base64 characters in the input.
    crypto_generichash(digest.data(), digest.size(), bytes(ciphertext), length(ciphertext), nullptr,
                       0);
    const std::string digestText = toBase64(QByteArrayView(digest.data(), digest.size()));

    std::string input;
    input.reserve(16 + groupId.size() + id.size() + senderDeviceId.size() + nonce.size() +
                  digestText.size() + 4);
    // The prefix differs from that of the associated data, so the two texts cannot coincide.
    input.append("tarnwell/v1/sig|")
        .append(groupId)
        .append("|")
        .append(id)
        .append("|")
        .append(senderDeviceId)
        .append("|")
        .append(nonce)
        .append("|")
        .append(digestText);
    return input;
}

Envelope sealEnvelope(const std::string& id, const std::string& groupId, const Sender& sender,
                      const std::vector<Recipient>& recipients, const PlainPayload& plain) {
    return sealEnvelopeText(id, groupId, sender, recipients, json::dump(plain.toJson()));
}

// Encrypts `text` as given, without checking that it is a JSON payload; openEnvelope refuses one
// that is not. One invalid recipient key throws, and then no envelope is returned for anyone.
Envelope sealEnvelopeText(const std::string& id, const std::string& groupId, const Sender& sender,
                          const std::vector<Recipient>& recipients, std::string_view text) {
    ensureReady();
    checkBindingParts(groupId, id, sender.deviceId);
    // Key and nonce are drawn anew on each call, so a message key encrypts a single text.
    SecretBytes messageKey(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    randombytes_buf(messageKey.data(), static_cast<std::size_t>(messageKey.size()));
    std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    randombytes_buf(nonce.data(), nonce.size());

    const std::string ad = envelopeAssociatedData(groupId, id, sender.deviceId);
    // The ciphertext is the text plus a 16-byte tag: 100 bytes become 116.
    QByteArray ciphertext(
        static_cast<qsizetype>(text.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES),
        Qt::Uninitialized);
    unsigned long long ciphertextLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(ciphertext.data()), &ciphertextLength, bytes(text),
        text.size(), bytes(ad), ad.size(), nullptr, nonce.data(), messageKey.data());

    Envelope envelope;
    envelope.id = id;
    envelope.groupId = groupId;
    envelope.senderDeviceId = sender.deviceId;
    envelope.nonce = toBase64(QByteArrayView(nonce.data(), nonce.size()));
    envelope.ciphertext = toBase64(ciphertext);

    const SecretBytes signSk =
        decodeSecret(sender.keys.signSk, crypto_sign_SECRETKEYBYTES, "signSk");
    // Must follow the nonce and ciphertext assignments above, since the signature covers those
    // encoded fields.
    const std::string input =
        envelopeSignatureInput(groupId, id, sender.deviceId, envelope.nonce, envelope.ciphertext);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, bytes(input), input.size(), signSk.data());
    envelope.signature = toBase64(QByteArrayView(signature.data(), signature.size()));

    // Sealing adds 48 bytes to the 32-byte key, 80 in all. The buffer is reused for each
    // recipient, its content encoded before the next round overwrites it.
    std::array<unsigned char, crypto_box_SEALBYTES + crypto_aead_xchacha20poly1305_ietf_KEYBYTES>
        wrapped{};
    for (const Recipient& recipient : recipients) {
        const QByteArray boxPk = fromBase64(recipient.boxPk);
        // crypto_box_seal takes no length for the public key and reads 32 bytes, so a shorter one
        // must be stopped here.
        if (boxPk.size() != crypto_box_PUBLICKEYBYTES) {
            throw Error("Clé publique invalide pour l'appareil " + recipient.deviceId);
        }
        crypto_box_seal(wrapped.data(), messageKey.data(),
                        static_cast<unsigned long long>(messageKey.size()), bytes(boxPk));
        envelope.keys.set(recipient.deviceId,
                          toBase64(QByteArrayView(wrapped.data(), wrapped.size())));
    }
    return envelope;
}

// Opens an envelope for the device `me`. Absent signature or content and wrong signature, signing
// key or private key lengths throw a plain Error; a separator in an identifier, a failed
// verification and an unreadable key or content throw EnvelopeError. As EnvelopeError derives from
// Error, a caller that tells them apart must catch it first.
PlainPayload openEnvelope(const Delivery& envelope, std::string_view wrappedKey,
                          const DeviceKeys& me, std::string_view senderSignPk) {
    ensureReady();
    checkBindingParts(envelope.groupId, envelope.id, envelope.senderDeviceId);
    if (!envelope.signature) {
        throw Error("Enveloppe incomplète : signature absente");
    }
    if (!envelope.ciphertext) {
        throw Error("Enveloppe incomplète : contenu chiffré absent");
    }
    const QByteArray signature = fromBase64(*envelope.signature);
    // The verification call receives no length for the signature or the key, so both sizes are
    // checked before it.
    if (signature.size() != crypto_sign_BYTES) {
        throw Error("Signature de longueur invalide");
    }
    const QByteArray signPk = fromBase64(senderSignPk);
    if (signPk.size() != crypto_sign_PUBLICKEYBYTES) {
        throw Error("Clé de signature de longueur invalide");
    }
    // An absent nonce is verified as empty text and, should the signature match, refused by the
    // length test in step 3.
    const std::string nonceText = envelope.nonce.value_or(std::string());

    // 1. Signature, over the fields exactly as they came.
    const std::string input = envelopeSignatureInput(
        envelope.groupId, envelope.id, envelope.senderDeviceId, nonceText, *envelope.ciphertext);
    if (crypto_sign_verify_detached(bytes(signature), bytes(input), input.size(), bytes(signPk)) !=
        0) {
        throw EnvelopeError(std::string(kBadSignatureText));
    }

    // 2. Message key.
    const SecretBytes boxSk = decodeSecret(me.boxSk, crypto_box_SECRETKEYBYTES, "boxSk");
    const QByteArray boxPk = fromBase64(me.boxPk);
    const QByteArray wrapped = fromBase64(wrappedKey);
    SecretBytes messageKey(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    // The size tests must precede the unsealing call, which is given no length for the two keys. A
    // wrong size and a key wrapped for another device give the same error.
    if (boxPk.size() != crypto_box_PUBLICKEYBYTES ||
        wrapped.size() != crypto_box_SEALBYTES + crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
        crypto_box_seal_open(messageKey.data(), bytes(wrapped), length(wrapped), bytes(boxPk),
                             boxSk.data()) != 0) {
        throw EnvelopeError(std::string(kUnreadableKeyText));
    }

    // 3. Content.
    const QByteArray nonce = fromBase64(nonceText);
    const QByteArray ciphertext = fromBase64(*envelope.ciphertext);
    // The lower bound keeps the text size computed below from going negative. Exactly 16 bytes
    // decrypt to an empty text, which then fails as JSON.
    if (nonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
        ciphertext.size() < static_cast<qsizetype>(crypto_aead_xchacha20poly1305_ietf_ABYTES)) {
        throw EnvelopeError(std::string(kUnreadableMessageText));
    }
    const std::string ad =
        envelopeAssociatedData(envelope.groupId, envelope.id, envelope.senderDeviceId);
    QByteArray text(ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES,
                    Qt::Uninitialized);
    unsigned long long textLength = 0;
    // A nonzero result means the tag does not match the ciphertext, associated data, nonce and key
    // together.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(text.data()), &textLength, nullptr, bytes(ciphertext),
            length(ciphertext), bytes(ad), ad.size(), bytes(nonce), messageKey.data()) != 0) {
        throw EnvelopeError(std::string(kUnreadableMessageText));
    }
    text.resize(static_cast<qsizetype>(textLength));
    // The catch covers more than bad syntax: nesting beyond the limit and any standard exception
    // from PlainPayload::fromJson also end as the unreadable-message error.
    try {
        return PlainPayload::fromJson(parsePayloadText(text));
    } catch (const std::exception&) {
        throw EnvelopeError(std::string(kUnreadableMessageText)); // not JSON
    }
}

} // namespace tw::crypto
