#include "storage/local_message.h"

#include "crypto/error.h"

namespace tw::storage {

Json LocalMessage::toJson() const {
    Json json{{"id", id},
              {"groupId", groupId},
              {"senderUserId", senderUserId},
              {"senderName", senderName},
              {"senderDeviceId", senderDeviceId},
              {"mine", mine},
              {"plain", plain.toJson()},
              {"createdAt", createdAt}};
    if (shared) {
        json["shared"] = true;
    }
    if (localNotice) {
        json["localNotice"] = true;
    }
    return json;
}

LocalMessage LocalMessage::fromJson(const Json& json) {
    json::requireObject(json, "LocalMessage");
    // The payload is any value, null included, and is kept as it is.
    const auto plain = json.find("plain");
    if (plain == json.end()) {
        throw Error("Donnée invalide : champ « plain » absent");
    }
    return LocalMessage{json::requireString(json, "id"),
                        json::requireString(json, "groupId"),
                        json::requireString(json, "senderUserId"),
                        json::requireString(json, "senderName"),
                        json::requireString(json, "senderDeviceId"),
                        json::requireBool(json, "mine"),
                        crypto::PlainPayload(*plain),
                        json::requireString(json, "createdAt"),
                        json::optionalBool(json, "shared").value_or(false),
                        json::optionalBool(json, "localNotice").value_or(false)};
}

} // namespace tw::storage
