#include "storage/local_message.h"

#include "crypto/error.h"

namespace tw::storage {

namespace {

// The text of a field, moved out; a missing or wrong field fails as the copying reader does.
std::string takeString(Json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || !it->is_string()) {
        return json::requireString(object, field);
    }
    return std::move(it->get_ref<std::string&>());
}

} // namespace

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

LocalMessage LocalMessage::fromJson(Json&& json) {
    json::requireObject(json, "LocalMessage");
    const auto plain = json.find("plain");
    if (plain == json.end()) {
        throw Error("Donnée invalide : champ « plain » absent");
    }
    // Read in the order of the members: every check happens before anything is moved
    // that a later failure would need.
    const bool mine = json::requireBool(json, "mine");
    const bool shared = json::optionalBool(json, "shared").value_or(false);
    const bool localNotice = json::optionalBool(json, "localNotice").value_or(false);
    std::string id = takeString(json, "id");
    std::string groupId = takeString(json, "groupId");
    std::string senderUserId = takeString(json, "senderUserId");
    std::string senderName = takeString(json, "senderName");
    std::string senderDeviceId = takeString(json, "senderDeviceId");
    std::string createdAt = takeString(json, "createdAt");
    return LocalMessage{std::move(id),
                        std::move(groupId),
                        std::move(senderUserId),
                        std::move(senderName),
                        std::move(senderDeviceId),
                        mine,
                        crypto::PlainPayload(std::move(*plain)),
                        std::move(createdAt),
                        shared,
                        localNotice};
}

} // namespace tw::storage
