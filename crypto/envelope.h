#pragma once

// Sealing a message for every recipient device and opening it on one of them.

#include "crypto/plain_payload.h"
#include "crypto/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace tw::crypto {

// The texts of the three ways an envelope can fail to open.
inline constexpr std::string_view kBadSignatureText =
    "Signature invalide : message altéré ou appareil émetteur inconnu";
inline constexpr std::string_view kUnreadableKeyText = "Clé du message illisible pour cet appareil";
inline constexpr std::string_view kUnreadableMessageText = "Message illisible";
// A group, message or device id that holds the "|" of the binding.
inline constexpr std::string_view kSeparatorInIdText = "Identifiant contenant « | » refusé";

struct Sender {
    std::string deviceId;
    DeviceKeys keys;
};

[[nodiscard]] DeviceKeys generateDeviceKeys();

// Bytes that bind the ciphertext to its group, id and sending device.
[[nodiscard]] std::string envelopeAssociatedData(std::string_view groupId, std::string_view id,
                                                 std::string_view senderDeviceId);

// Bytes the sender signs: the same binding plus the nonce text as it stands and
// the BLAKE2b digest of the ciphertext bytes.
[[nodiscard]] std::string envelopeSignatureInput(std::string_view groupId, std::string_view id,
                                                 std::string_view senderDeviceId,
                                                 std::string_view nonce,
                                                 std::string_view ciphertextBase64);

// Encrypts the payload under a fresh message key and nonce, signs it, and wraps
// the key for each recipient device (a device listed twice keeps its last entry).
// Refuses ids that hold "|" (EnvelopeError kSeparatorInIdText).
[[nodiscard]] Envelope sealEnvelope(const std::string& id, const std::string& groupId,
                                    const Sender& sender, const std::vector<Recipient>& recipients,
                                    const PlainPayload& plain);
// The same for a payload already written as text, whatever it holds.
[[nodiscard]] Envelope sealEnvelopeText(const std::string& id, const std::string& groupId,
                                        const Sender& sender,
                                        const std::vector<Recipient>& recipients,
                                        std::string_view text);

// Verifies the signature under senderSignPk, unwraps the message key with this
// device's box pair and decrypts. The payload is returned as it came, whatever its
// shape. Throws EnvelopeError kSeparatorInIdText first, then one of the three texts
// above, or a plain tw::Error when the envelope lacks its signature or ciphertext
// or a key or signature has the wrong length.
[[nodiscard]] PlainPayload openEnvelope(const Delivery& envelope, std::string_view wrappedKey,
                                        const DeviceKeys& me, std::string_view senderSignPk);

} // namespace tw::crypto
