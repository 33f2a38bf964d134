#pragma once

// The records of a sealed message: the device's key pairs, a recipient device,
// the envelope as posted and the delivery as one device receives it.

#include "core/json.h"
#include "crypto/secret_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::crypto {

// The installation's two key pairs, each key as base64 text. The secret halves
// are wiped from memory when the record goes away.
struct DeviceKeys {
    std::string signPk; // Ed25519 public key, 32 bytes
    std::string signSk; // Ed25519 secret key, 64 bytes (seed then public key)
    std::string boxPk;  // X25519 public key, 32 bytes
    std::string boxSk;  // X25519 secret key, 32 bytes

    DeviceKeys() = default;
    DeviceKeys(std::string signPk, std::string signSk, std::string boxPk, std::string boxSk);
    ~DeviceKeys();
    DeviceKeys(const DeviceKeys&) = default;
    DeviceKeys(DeviceKeys&&) noexcept = default;
    DeviceKeys& operator=(const DeviceKeys& other);
    DeviceKeys& operator=(DeviceKeys&& other) noexcept;

    // The JSON text kept in the vault, written and read without leaving unwiped
    // copies of the secret halves behind.
    [[nodiscard]] SecretText toJsonText() const;
    [[nodiscard]] static DeviceKeys fromJsonText(std::string_view text);
    friend bool operator==(const DeviceKeys&, const DeviceKeys&) = default;
};

struct Recipient {
    std::string deviceId;
    std::string userId;
    std::string signPk;
    std::string boxPk;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Recipient fromJson(const Json& json);
    friend bool operator==(const Recipient&, const Recipient&) = default;
};

// Device id → message key sealed to that device, in the order the entries were made.
class WrappedKeys {
public:
    // Replaces the entry of a device already present, keeping its place.
    void set(const std::string& deviceId, std::string wrappedKey);
    [[nodiscard]] const std::string* find(const std::string& deviceId) const;
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const {
        return m_entries;
    }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static WrappedKeys fromJson(const Json& json, std::string_view field);
    friend bool operator==(const WrappedKeys&, const WrappedKeys&) = default;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

struct Envelope {
    std::string id;
    std::string groupId;
    std::string senderDeviceId;
    std::string nonce;
    std::string ciphertext;
    std::string signature;
    WrappedKeys keys;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Envelope fromJson(const Json& json);
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// An envelope as the server hands it to one device. Only the identifying fields
// are required to read it; what opening needs is checked by openEnvelope.
struct Delivery {
    std::string id;
    std::string groupId;
    std::string senderDeviceId;
    std::optional<std::string> nonce;
    std::optional<std::string> ciphertext;
    std::optional<std::string> signature;
    std::optional<std::string> wrappedKey;
    std::optional<std::string> senderUserId;
    std::optional<std::string> createdAt;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Delivery fromJson(const Json& json);
    // The delivery that the server makes of a posted envelope for one device.
    [[nodiscard]] static Delivery forDevice(const Envelope& envelope, const std::string& deviceId,
                                            std::string senderUserId, std::string createdAt);
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

} // namespace tw::crypto
