// Posting sealed messages, the per-device inbox and its acknowledgement.

#include "crypto/records.h"
#include "protocol/bodies.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tw::server {

namespace bodies = protocol::bodies;

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

constexpr int kInboxPage = 200;
constexpr std::size_t kMaxAckIds = 1000;

// Returns a value of 1 to maxBytes bytes. The size is that of the UTF-8 text: 64 letters "é" take
// 128 bytes, so they exceed a limit of 64.
std::string requireText(const Call& call, const char* field, std::size_t maxBytes) {
    std::string value = bodyString(call, field);
    if (value.empty()) {
        fail(400, errors::kInvalidField, std::string("Champ « ") + field + " » invalide.");
    }
    if (value.size() > maxBytes) {
        fail(413, errors::kTooLarge,
             std::string("Champ « ") + field + " » trop grand : " + std::to_string(maxBytes) +
                 " caractères au plus.");
    }
    return value;
}

// Checks the whole request first, then queues one copy per recipient device in a transaction, and
// only then pushes. The content stays sealed: the server looks at its size, its addresses and the
// set of devices that have a key.
Reply postMessage(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const Caller& me = call.me();
    // Runs ahead of the membership and field checks, so a post refused further down has gone
    // through it as well.
    core.admitPost(me.userId, static_cast<std::size_t>(call.rawBody.size()));
    const auto [group, role] = core.requireMembership(groupId, me.userId);

    const std::string id = bodyString(call, "id");
    if (!isUuid(id)) {
        fail(400, errors::kInvalidField, "Identifiant de message invalide.");
    }
    // Membership was checked for the group of the path, and that group goes into each Delivery; a
    // body naming another one must not pass.
    if (bodyString(call, "groupId") != groupId) {
        fail(400, errors::kInvalidField, "Le groupe du message ne correspond pas à l'adresse.");
    }
    if (bodyString(call, "senderDeviceId") != me.deviceId) {
        fail(403, errors::kForbidden, "L'appareil émetteur ne correspond pas à la session.");
    }
    const std::string kind = bodyString(call, bodies::kKind);
    if (kind != "message" && kind != "history") {
        fail(400, errors::kInvalidField, "Type de message inconnu.");
    }
    if (kind == "history") {
        // A share of history goes to one member, and only as the group's setting allows.
        if (!bodyOptionalString(call, bodies::kToUserId)) {
            fail(400, errors::kInvalidField, "Un partage d'historique s'adresse à un membre.");
        }
        // "off" stops everyone, "admins" stops every role but "admin", and any other setting lets
        // the members share.
        if (group.historyShare == "off" || (group.historyShare == "admins" && role != "admin")) {
            fail(403, errors::kForbidden, "Le partage d'historique n'est pas autorisé ici.");
        }
    }
    if (group.kind == "annonces" && role != "admin") {
        fail(403, errors::kForbidden, "Seuls les administrateurs publient dans les annonces.");
    }
    const std::string nonce = requireText(call, "nonce", 64);
    const std::string ciphertext = requireText(call, "ciphertext", 1 << 20);
    const std::string signature = requireText(call, "signature", 128);
    // Read for both kinds: "history" was refused above without it, while a "message" may leave it
    // out or use it to narrow the recipients.
    const auto toUserId = bodyOptionalString(call, bodies::kToUserId);
    if (toUserId && !core.roleIn(groupId, *toUserId)) {
        fail(404, errors::kNotFound, "Le destinataire n'est pas membre du groupe.");
    }
    const auto keys = call.body().find(bodies::kKeys);
    if (keys == call.body().end() || !keys->is_object()) {
        fail(400, errors::kInvalidField, "Champ « keys » invalide.");
    }
    // A set, so that the order of the keys in the JSON plays no part in the comparison below.
    std::set<std::string> named;
    for (const auto& [deviceId, key] : keys->items()) {
        if (!key.is_string() || key.get_ref<const std::string&>().size() > 256) {
            fail(400, errors::kInvalidField, "Clé enveloppée invalide.");
        }
        named.insert(deviceId);
    }
    // The sets must be equal. If A and B are expected, keys for A alone would leave B without the
    // message, and keys for A, B and C would queue a copy for a device that is no recipient: both
    // get 409, and the sender has to encrypt again.
    if (named != core.devices().recipients(groupId, me.deviceId, toUserId)) {
        fail(409, errors::kRecipientsChanged,
             "La liste des destinataires a changé : le message doit être chiffré à nouveau.");
    }

    // One time for the whole post: all copies and the reply carry the same createdAt.
    const std::string createdAt = core.now();
    std::vector<store::QueuedCopy> copies;
    std::vector<std::pair<std::string, Json>> pushes;
    // The copies differ only in the device and its wrapped key. The push is made from the queued
    // Delivery with the same toJson() that inbox() uses, so a device reads the same record either
    // way.
    for (const auto& [deviceId, key] : keys->items()) {
        copies.push_back(
            {deviceId, crypto::Delivery{id, groupId, me.deviceId, nonce, ciphertext, signature,
                                        key.get<std::string>(), me.userId, createdAt}});
        pushes.emplace_back(deviceId, copies.back().delivery.toJson());
    }
    // All the copies or none, also when another sender's copy keeps one of them out:
    // a delivery still queued under this id from another device is never replaced,
    // which would drop its message, unacknowledged, for a device still offline.
    sql::Transaction transaction(core.db());
    if (!core.deliveries().queue(copies)) {
        fail(409, errors::kMessageIdTaken,
             "Cet identifiant de message est déjà utilisé par un autre expéditeur.");
    }
    transaction.commit();
    // Counted and pushed after the commit, so no device hears of a delivery that was then refused
    // with 409.
    core.metrics().countPost(static_cast<std::size_t>(call.rawBody.size()));
    core.metrics().countDeliveries(copies.size());
    core.hub().pushDeliveries(id, pushes);
    return Reply::json(protocol::PostedMessage{id, createdAt}.toJson(), 201);
}

// Passes the same cut-off as purgeExpiredDeliveries(), so what is listed does not hang on when the
// last purge ran. Listing acknowledges nothing: the device does that through acknowledge().
Reply inbox(ServerCore& core, const Call& call) {
    Json page = Json::array();
    for (const crypto::Delivery& delivery : core.deliveries().page(
             call.me().deviceId, core.inDays(-core.config().deliveryLifetimeDays), kInboxPage)) {
        page.push_back(delivery.toJson());
    }
    return Reply::json(std::move(page));
}

Reply acknowledge(ServerCore& core, const Call& call) {
    const auto ids = call.body().find(bodies::kIds);
    if (ids == call.body().end() || !ids->is_array() || ids->size() > kMaxAckIds) {
        fail(400, errors::kInvalidField, "Champ « ids » invalide.");
    }
    // The whole list is checked before anything is acknowledged, so one entry that is not text
    // refuses the request with nothing removed. An empty list passes.
    for (const Json& id : *ids) {
        if (!id.is_string()) {
            fail(400, errors::kInvalidField,
                 "Champ « ids » invalide : chaque identifiant doit être un texte.");
        }
    }
    std::vector<std::string> messageIds;
    messageIds.reserve(ids->size());
    for (const Json& id : *ids) {
        messageIds.push_back(id.get<std::string>());
    }
    // The device comes from the session, not from the body, so a caller acknowledges only for its
    // own device. The metric takes the number removed, which may differ from the number of ids
    // sent.
    const std::int64_t removed = core.deliveries().acknowledge(call.me().deviceId, messageIds);
    core.metrics().countAcknowledgements(static_cast<std::size_t>(removed));
    return Reply::empty();
}

} // namespace

// Two lifetimes: deliveries keep the configured number of days (30 would give inDays(-30)), node
// events one hour.
void purgeExpiredDeliveries(ServerCore& core) {
    core.deliveries().purgeBefore(core.inDays(-core.config().deliveryLifetimeDays));
    // Events too big for a notice are read by the other nodes within moments.
    core.nodeEvents().purgeBefore(isoTime(QDateTime::currentDateTimeUtc().addSecs(-3600)));
}

// The handlers hold core by reference, so it must outlive the router.
void addMessageRoutes(Router& router, ServerCore& core) {
    router.add(routes::kPostMessage, Access::SignedIn,
               [&core](Call& c) { return postMessage(core, c); });
    router.add(routes::kInbox, Access::SignedIn, [&core](Call& c) { return inbox(core, c); });
    router.add(routes::kAcknowledge, Access::SignedIn,
               [&core](Call& c) { return acknowledge(core, c); });
}

} // namespace tw::server
