#include "storage/local_message.h"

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
    return json;
}

LocalMessage LocalMessage::fromJson(const Json& json) {
    json::requireObject(json, "LocalMessage");
    return LocalMessage{json::requireString(json, "id"),
                        json::requireString(json, "groupId"),
                        json::requireString(json, "senderUserId"),
                        json::requireString(json, "senderName"),
                        json::requireString(json, "senderDeviceId"),
                        json::requireBool(json, "mine"),
                        crypto::PlainPayload::fromJson(json::requireField(json, "plain")),
                        json::requireString(json, "createdAt"),
                        json::optionalBool(json, "shared").value_or(false)};
}

} // namespace tw::storage
