/*
 * Converts device keys, recipients, envelopes and deliveries to and from JSON, and wipes the
 * secret halves of device keys when they are replaced or destroyed. Device keys have a text path
 * of their own: toJsonText writes them by hand into a single buffer, and fromJsonText reads that
 * flat form in place, turning to the JSON reader only for other shapes. The remaining records are
 * described by field tables that serve both writing and reading, which keeps the two directions in
 * step. An Envelope holds wrapped keys by device, and Delivery::forDevice narrows them to the one
 * its device needs.
 */
#include "crypto/records.h"

#include "core/error.h"
#include "core/json_fields.h"
#include "crypto/secret_bytes.h"

#include <algorithm>

namespace tw::crypto {

using json::requireObject;
using json::requireString;

DeviceKeys::DeviceKeys(std::string signPk, std::string signSk, std::string boxPk, std::string boxSk)
    : signPk(std::move(signPk))
    , signSk(std::move(signSk))
    , boxPk(std::move(boxPk))
    , boxSk(std::move(boxSk)) {}

// The two public halves are left alone, as they hold nothing secret.
DeviceKeys::~DeviceKeys() {
    wipe(signSk);
    wipe(boxSk);
}

DeviceKeys& DeviceKeys::operator=(const DeviceKeys& other) {
    // Without this test, assigning an object to itself would wipe the secrets before copying them
    // from the same strings.
    if (this != &other) {
        // Wiped first because the assignment may move to a larger buffer and free the old one with
        // its content still in it.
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
        // The old secrets go before the move, which may free their buffers or hand them over to
        // `other`.
        wipe(signSk);
        wipe(boxSk);
        signPk = std::move(other.signPk);
        signSk = std::move(other.signSk);
        boxPk = std::move(other.boxPk);
        boxSk = std::move(other.boxSk);
    }
    return *this;
}

namespace {

// Base64 needs no escaping in JSON; anything else would be a corrupted key.
void appendField(std::string& out, std::string_view name, std::string_view value) {
    for (const char c : value) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            throw Error("Clés de l'appareil invalides");
        }
    }
    // Before the first field `out` holds just the opening brace, size 1, so that field gets no
    // comma and the later ones do.
    out.append(out.size() > 1 ? ",\"" : "\"")
        .append(name)
        .append("\":\"")
        .append(value)
        .append("\"");
}

// A flat JSON object whose values are all texts without escapes, read in place:
// what this program writes for device keys. Anything else gives nothing.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>>
readFlatTexts(std::string_view text) {
    // Both lambdas advance this one cursor. The views collected point into `text`, so no key is
    // copied here, and they are valid only while its bytes are.
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    };
    const auto readText = [&]() -> std::optional<std::string_view> {
        if (at >= text.size() || text[at] != '"') {
            return std::nullopt;
        }
        const std::size_t begin = ++at;
        while (at < text.size() && text[at] != '"') {
            // An escape would have to be decoded into a new string, which a view cannot hold, so a
            // backslash ends the attempt and leaves the text to the JSON reader.
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '\\' || c < 0x20) {
                return std::nullopt;
            }
            ++at;
        }
        if (at >= text.size()) {
            return std::nullopt;
        }
        // Gives what lies between the quotes and leaves the cursor past the closing one. For "ab"
        // starting at 0, begin is 1 and the scan stops at 3, so the length is 2 and `at` becomes
        // 4.
        return text.substr(begin, at++ - begin);
    };
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    skipSpace();
    // The cursor moves even when the character is wrong, which does not matter because the
    // function then gives up.
    if (at >= text.size() || text[at++] != '{') {
        return std::nullopt;
    }
    skipSpace();
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        // After a comma the loop insists on another name, so a trailing comma as in {"a":"b",}
        // makes readText fail on the brace and gives nothing.
        for (;;) {
            skipSpace();
            const auto name = readText();
            skipSpace();
            if (!name || at >= text.size() || text[at++] != ':') {
                return std::nullopt;
            }
            skipSpace();
            const auto value = readText();
            if (!value) {
                return std::nullopt;
            }
            fields.emplace_back(*name, *value);
            skipSpace();
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == '}') {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    skipSpace();
    // Only white space may follow the closing brace; with anything else after it, the fields
    // already read are discarded.
    return at == text.size() ? std::optional(std::move(fields)) : std::nullopt;
}

} // namespace

SecretText DeviceKeys::toJsonText() const {
    SecretText text;
    // Braces, quotes, colons, commas and the four names come to 47 characters, so the 64 set aside
    // beside the values covers them. A new or longer field name must still fit in that margin, or
    // the margin has to grow with it.
    std::string& out = text.buffer();
    // Reserved once, so appending never leaves a freed copy of the secrets behind.
    out.reserve(64 + signPk.size() + signSk.size() + boxPk.size() + boxSk.size());
    out.push_back('{');
    appendField(out, "signPk", signPk);
    appendField(out, "signSk", signSk);
    appendField(out, "boxPk", boxPk);
    appendField(out, "boxSk", boxSk);
    out.push_back('}');
    return text;
}

DeviceKeys DeviceKeys::fromJsonText(std::string_view text) {
    // The views in `fields` lead into the caller's text; `field` copies each into a string of its
    // own before the keys are built.
    if (const auto fields = readFlatTexts(text)) {
        const auto field = [&](std::string_view name) {
            // The last one wins, as with a JSON reader.
            std::optional<std::string_view> found;
            for (const auto& [key, value] : *fields) {
                if (key == name) {
                    found = value;
                }
            }
            // A missing field is an error, not a reason to try the JSON reader: the text was read
            // to its end as a flat object, so the field is not there. An empty object ends here
            // too.
            if (!found) {
                throw Error("Donnée invalide : champ « " + std::string(name) + " » absent");
            }
            return std::string(*found);
        };
        return DeviceKeys(field("signPk"), field("signSk"), field("boxPk"), field("boxSk"));
    }
    // Written by something else (escapes, other value types): read it with the JSON
    // reader, and wipe the copies this code owns.
    Json parsed = json::parse(text);
    requireObject(parsed, "DeviceKeys");
    DeviceKeys keys(requireString(parsed, "signPk"), requireString(parsed, "signSk"),
                    requireString(parsed, "boxPk"), requireString(parsed, "boxSk"));
    // This has to come after `keys` is built, since the constructor takes its own strings from
    // these values. Each top-level text is wiped, whatever its name.
    for (auto& [name, value] : parsed.items()) {
        if (value.is_string()) {
            wipe(value.get_ref<std::string&>());
        }
    }
    return keys;
}

// Keeps one entry per device and its first position: setting a, b and then a again leaves a with
// the new key, followed by b.
void WrappedKeys::set(const std::string& deviceId, std::string wrappedKey) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& entry) { return entry.first == deviceId; });
    if (it != m_entries.end()) {
        it->second = std::move(wrappedKey);
    } else {
        m_entries.emplace_back(deviceId, std::move(wrappedKey));
    }
}

// The result points into m_entries, so copy the key if it is needed after a later call to set,
// which may replace it or move the entries.
const std::string* WrappedKeys::find(const std::string& deviceId) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& entry) { return entry.first == deviceId; });
    return it != m_entries.end() ? &it->second : nullptr;
}

Json WrappedKeys::toJson() const {
    // Starting from an explicit object makes an empty set of keys come out as {} and not as null.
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
        // One value that is not a text refuses the whole map, and the error names the device, so
        // no recipient is dropped unnoticed.
        if (!key.is_string()) {
            throw Error("Donnée invalide : clé enveloppée de « " + deviceId + " » : texte attendu");
        }
        keys.set(deviceId, key.get<std::string>());
    }
    return keys;
}

namespace {

using json::optional;
using json::required;

// Each record's fields, in the order they are written.
const auto kRecipientFields =
    json::fields(required("deviceId", &Recipient::deviceId), required("userId", &Recipient::userId),
                 required("signPk", &Recipient::signPk), required("boxPk", &Recipient::boxPk));
const auto kEnvelopeFields =
    json::fields(required("id", &Envelope::id), required("groupId", &Envelope::groupId),
                 required("senderDeviceId", &Envelope::senderDeviceId),
                 required("nonce", &Envelope::nonce), required("ciphertext", &Envelope::ciphertext),
                 required("signature", &Envelope::signature), required("keys", &Envelope::keys));
// Only the message, group and sending device ids are required. The other six may be absent,
// wrappedKey among them because forDevice leaves it unset for a device the envelope has no key
// for.
const auto kDeliveryFields = json::fields(
    required("id", &Delivery::id), required("groupId", &Delivery::groupId),
    required("senderDeviceId", &Delivery::senderDeviceId), optional("nonce", &Delivery::nonce),
    optional("ciphertext", &Delivery::ciphertext), optional("signature", &Delivery::signature),
    optional("wrappedKey", &Delivery::wrappedKey),
    optional("senderUserId", &Delivery::senderUserId), optional("createdAt", &Delivery::createdAt));

} // namespace

Json Recipient::toJson() const {
    return json::writeFields(*this, kRecipientFields);
}

Recipient Recipient::fromJson(const Json& json) {
    return json::readFields<Recipient>(json, "Recipient", kRecipientFields);
}

Json Envelope::toJson() const {
    return json::writeFields(*this, kEnvelopeFields);
}

Envelope Envelope::fromJson(const Json& json) {
    return json::readFields<Envelope>(json, "Envelope", kEnvelopeFields);
}

Json Delivery::toJson() const {
    return json::writeFields(*this, kDeliveryFields);
}

Delivery Delivery::fromJson(const Json& json) {
    return json::readFields<Delivery>(json, "Delivery", kDeliveryFields);
}

Delivery Delivery::forDevice(const Envelope& envelope, const std::string& deviceId,
                             std::string senderUserId, std::string createdAt) {
    // The values match Delivery's members by position. Most are texts, so reordering the members
    // could put one in another's place and still build.
    Delivery delivery{envelope.id,    envelope.groupId,        envelope.senderDeviceId,
                      envelope.nonce, envelope.ciphertext,     envelope.signature,
                      std::nullopt,   std::move(senderUserId), std::move(createdAt)};
    // A device without an entry still gets its delivery, with wrappedKey unset, and no error is
    // raised here.
    if (const std::string* key = envelope.keys.find(deviceId)) {
        delivery.wrappedKey = *key;
    }
    return delivery;
}

} // namespace tw::crypto
