#include "crypto/records.h"

#include "crypto/error.h"
#include "crypto/secret_bytes.h"

#include <algorithm>

namespace tw::crypto {

using json::optionalString;
using json::putOptional;
using json::requireObject;
using json::requireString;

DeviceKeys::DeviceKeys(std::string signPk, std::string signSk, std::string boxPk, std::string boxSk)
    : signPk(std::move(signPk))
    , signSk(std::move(signSk))
    , boxPk(std::move(boxPk))
    , boxSk(std::move(boxSk)) {}

DeviceKeys::~DeviceKeys() {
    wipe(signSk);
    wipe(boxSk);
}

DeviceKeys& DeviceKeys::operator=(const DeviceKeys& other) {
    if (this != &other) {
        wipe(signSk);
        wipe(boxSk);
        signPk = other.signPk;
        signSk = other.signSk;
        boxPk = other.boxPk;
        boxSk = other.boxSk;
    }
    return *this;
}

DeviceKeys& DeviceKeys::operator=(DeviceKeys&& other) noexcept {
    if (this != &other) {
        wipe(signSk);
        wipe(boxSk);
        signPk = std::move(other.signPk);
        signSk = std::move(other.signSk);
        boxPk = std::move(other.boxPk);
        boxSk = std::move(other.boxSk);
    }
    return *this;
}

Json DeviceKeys::toJson() const {
    return Json{{"signPk", signPk}, {"signSk", signSk}, {"boxPk", boxPk}, {"boxSk", boxSk}};
}

DeviceKeys DeviceKeys::fromJson(const Json& json) {
    requireObject(json, "DeviceKeys");
    return DeviceKeys(requireString(json, "signPk"), requireString(json, "signSk"),
                      requireString(json, "boxPk"), requireString(json, "boxSk"));
}

Json Recipient::toJson() const {
    return Json{{"deviceId", deviceId}, {"userId", userId}, {"signPk", signPk}, {"boxPk", boxPk}};
}

Recipient Recipient::fromJson(const Json& json) {
    requireObject(json, "Recipient");
    return Recipient{requireString(json, "deviceId"), requireString(json, "userId"),
                     requireString(json, "signPk"), requireString(json, "boxPk")};
}

void WrappedKeys::set(const std::string& deviceId, std::string wrappedKey) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& entry) { return entry.first == deviceId; });
    if (it != m_entries.end()) {
        it->second = std::move(wrappedKey);
    } else {
        m_entries.emplace_back(deviceId, std::move(wrappedKey));
    }
}

const std::string* WrappedKeys::find(const std::string& deviceId) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& entry) { return entry.first == deviceId; });
    return it != m_entries.end() ? &it->second : nullptr;
}

Json WrappedKeys::toJson() const {
    Json object = Json::object();
    for (const auto& [deviceId, key] : m_entries) {
        object[deviceId] = key;
    }
    return object;
}

WrappedKeys WrappedKeys::fromJson(const Json& json, std::string_view field) {
    requireObject(json, field);
    WrappedKeys keys;
    for (const auto& [deviceId, key] : json.items()) {
        if (!key.is_string()) {
            throw Error("Donnée invalide : clé enveloppée de « " + deviceId + " » : texte attendu");
        }
        keys.set(deviceId, key.get<std::string>());
    }
    return keys;
}

Json Envelope::toJson() const {
    return Json{{"id", id},
                {"groupId", groupId},
                {"senderDeviceId", senderDeviceId},
                {"nonce", nonce},
                {"ciphertext", ciphertext},
                {"signature", signature},
                {"keys", keys.toJson()}};
}

Envelope Envelope::fromJson(const Json& json) {
    requireObject(json, "Envelope");
    return Envelope{requireString(json, "id"),
                    requireString(json, "groupId"),
                    requireString(json, "senderDeviceId"),
                    requireString(json, "nonce"),
                    requireString(json, "ciphertext"),
                    requireString(json, "signature"),
                    WrappedKeys::fromJson(json::requireField(json, "keys"), "keys")};
}

Json Delivery::toJson() const {
    Json json{{"id", id}, {"groupId", groupId}, {"senderDeviceId", senderDeviceId}};
    putOptional(json, "nonce", nonce);
    putOptional(json, "ciphertext", ciphertext);
    putOptional(json, "signature", signature);
    putOptional(json, "wrappedKey", wrappedKey);
    putOptional(json, "senderUserId", senderUserId);
    putOptional(json, "createdAt", createdAt);
    return json;
}

Delivery Delivery::fromJson(const Json& json) {
    requireObject(json, "Delivery");
    return Delivery{requireString(json, "id"),
                    requireString(json, "groupId"),
                    requireString(json, "senderDeviceId"),
                    optionalString(json, "nonce"),
                    optionalString(json, "ciphertext"),
                    optionalString(json, "signature"),
                    optionalString(json, "wrappedKey"),
                    optionalString(json, "senderUserId"),
                    optionalString(json, "createdAt")};
}

Delivery Delivery::forDevice(const Envelope& envelope, const std::string& deviceId,
                             std::string senderUserId, std::string createdAt) {
    Delivery delivery{envelope.id,    envelope.groupId,        envelope.senderDeviceId,
                      envelope.nonce, envelope.ciphertext,     envelope.signature,
                      std::nullopt,   std::move(senderUserId), std::move(createdAt)};
    if (const std::string* key = envelope.keys.find(deviceId)) {
        delivery.wrappedKey = *key;
    }
    return delivery;
}

} // namespace tw::crypto
