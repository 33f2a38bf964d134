// Posting sealed messages, the per-device inbox and its acknowledgement.

#include "crypto/records.h"
#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tw::server {

namespace routes = protocol::routes;

namespace {

constexpr int kInboxPage = 200;
constexpr std::size_t kMaxAckIds = 1000;
constexpr std::size_t kAckIdsPerStatement = 50;
constexpr std::size_t kQueueColumns = 10;
constexpr std::size_t kQueueRowsPerStatement = 50;

std::string requireText(const Call& call, const char* field, std::size_t maxBytes) {
    std::string value = bodyString(call, field);
    if (value.empty()) {
        fail(400, "INVALID_FIELD", std::string("Champ « ") + field + " » invalide.");
    }
    if (value.size() > maxBytes) {
        fail(413, "TOO_LARGE",
             std::string("Champ « ") + field + " » trop grand : " + std::to_string(maxBytes) +
                 " caractères au plus.");
    }
    return value;
}

// The devices that must be in `keys`: every active device of every member (or of
// the one addressed member), but the sending device.
std::set<std::string> expectedRecipients(ServerCore& core, const std::string& groupId,
                                         const std::optional<std::string>& toUserId,
                                         const std::string& senderDeviceId) {
    // One query on the hot path of every post, instead of one per member.
    // Two statements rather than one with "(? IS NULL OR …)": a plan made once for
    // every value cannot use the index for that, and PostgreSQL reuses its plans.
    sql::Rows device =
        toUserId ? core.db().query("SELECT d.id FROM devices d JOIN memberships m"
                                   " ON m.user_id = d.user_id WHERE m.group_id = ?"
                                   " AND d.revoked_at IS NULL AND d.id != ? AND d.user_id = ?",
                                   {groupId, senderDeviceId, *toUserId})
                 : core.db().query("SELECT d.id FROM devices d JOIN memberships m"
                                   " ON m.user_id = d.user_id WHERE m.group_id = ?"
                                   " AND d.revoked_at IS NULL AND d.id != ?",
                                   {groupId, senderDeviceId});
    std::set<std::string> devices;
    while (device.next()) {
        devices.insert(device.text(0));
    }
    return devices;
}

Reply postMessage(ServerCore& core, const Call& call) {
    const std::string& groupId = call.params[0];
    const Caller& me = call.me();
    const auto [group, role] = core.requireMembership(groupId, me.userId);

    const std::string id = bodyString(call, "id");
    if (!isUuid(id)) {
        fail(400, "INVALID_FIELD", "Identifiant de message invalide.");
    }
    if (bodyString(call, "groupId") != groupId) {
        fail(400, "INVALID_FIELD", "Le groupe du message ne correspond pas à l'adresse.");
    }
    if (bodyString(call, "senderDeviceId") != me.deviceId) {
        fail(403, "FORBIDDEN", "L'appareil émetteur ne correspond pas à la session.");
    }
    const std::string kind = bodyString(call, "kind");
    if (kind != "message" && kind != "history") {
        fail(400, "INVALID_FIELD", "Type de message inconnu.");
    }
    if (kind == "history") {
        // A share of history goes to one member, and only as the group's setting allows.
        if (!bodyOptionalString(call, "toUserId")) {
            fail(400, "INVALID_FIELD", "Un partage d'historique s'adresse à un membre.");
        }
        if (group.historyShare == "off" || (group.historyShare == "admins" && role != "admin")) {
            fail(403, "FORBIDDEN", "Le partage d'historique n'est pas autorisé ici.");
        }
    }
    if (group.kind == "annonces" && role != "admin") {
        fail(403, "FORBIDDEN", "Seuls les administrateurs publient dans les annonces.");
    }
    const std::string nonce = requireText(call, "nonce", 64);
    const std::string ciphertext = requireText(call, "ciphertext", 1 << 20);
    const std::string signature = requireText(call, "signature", 128);
    const auto toUserId = bodyOptionalString(call, "toUserId");
    if (toUserId && !core.roleIn(groupId, *toUserId)) {
        fail(404, "NOT_FOUND", "Le destinataire n'est pas membre du groupe.");
    }
    const auto keys = call.body().find("keys");
    if (keys == call.body().end() || !keys->is_object()) {
        fail(400, "INVALID_FIELD", "Champ « keys » invalide.");
    }
    std::set<std::string> named;
    for (const auto& [deviceId, key] : keys->items()) {
        if (!key.is_string() || key.get_ref<const std::string&>().size() > 256) {
            fail(400, "INVALID_FIELD", "Clé enveloppée invalide.");
        }
        named.insert(deviceId);
    }
    if (named != expectedRecipients(core, groupId, toUserId, me.deviceId)) {
        fail(409, "RECIPIENTS_CHANGED",
             "La liste des destinataires a changé : le message doit être chiffré à nouveau.");
    }

    const std::string createdAt = core.now();
    // All the rows or none, also when another sender's row keeps one of them out.
    sql::Transaction transaction(core.db());
    // A delivery still queued under this id from another device is never replaced:
    // that would drop its message, unacknowledged, for a device still offline. The
    // queue's own key (device, message) finds exactly the rows this post would
    // replace; the sender's own post again under its id (an answer lost on the way)
    // replaces its earlier copy.
    // The rows go in a few statements rather than one each: on a database across
    // the network every statement is a round trip.
    std::vector<std::pair<std::string, Json>> pushes;
    std::vector<sql::Arg> rows;
    const auto queue = [&] {
        const std::size_t count = rows.size() / kQueueColumns;
        if (count == 0) {
            return;
        }
        const std::string statement =
            "INSERT INTO deliveries (device_id, message_id, group_id, sender_user_id,"
            " sender_device_id, nonce, ciphertext, signature, wrapped_key, created_at) VALUES " +
            sql::valueRows(count, kQueueColumns) +
            " ON CONFLICT (device_id, message_id) DO UPDATE SET group_id = excluded.group_id,"
            " sender_user_id = excluded.sender_user_id, nonce = excluded.nonce,"
            " ciphertext = excluded.ciphertext, signature = excluded.signature,"
            " wrapped_key = excluded.wrapped_key, created_at = excluded.created_at"
            " WHERE deliveries.sender_device_id = excluded.sender_device_id";
        // A row that another sender's delivery kept out changes nothing.
        if (core.db().execute(statement, rows) != static_cast<std::int64_t>(count)) {
            fail(409, "MESSAGE_ID_TAKEN",
                 "Cet identifiant de message est déjà utilisé par un autre expéditeur.");
        }
        rows.clear();
    };
    for (const auto& [deviceId, key] : keys->items()) {
        rows.insert(rows.end(), {deviceId, id, groupId, me.userId, me.deviceId, nonce, ciphertext,
                                 signature, key.get<std::string>(), createdAt});
        if (rows.size() == kQueueRowsPerStatement * kQueueColumns) {
            queue();
        }
        pushes.emplace_back(deviceId,
                            crypto::Delivery{id, groupId, me.deviceId, nonce, ciphertext, signature,
                                             key.get<std::string>(), me.userId, createdAt}
                                .toJson());
    }
    queue();
    transaction.commit();
    core.hub().pushDeliveries(id, pushes);
    return Reply::json(Json{{"id", id}, {"createdAt", createdAt}}, 201);
}

Reply inbox(ServerCore& core, const Call& call) {
    sql::Rows delivery = core.db().query(
        "SELECT " + std::string(ServerCore::kDeliveryColumns) +
            " FROM deliveries WHERE device_id = ? AND created_at > ? ORDER BY seq LIMIT ?",
        {call.me().deviceId, core.inDays(-core.config().deliveryLifetimeDays), kInboxPage});
    Json page = Json::array();
    while (delivery.next()) {
        page.push_back(ServerCore::deliveryJson(delivery));
    }
    return Reply::json(std::move(page));
}

Reply acknowledge(ServerCore& core, const Call& call) {
    const auto ids = call.body().find("ids");
    if (ids == call.body().end() || !ids->is_array() || ids->size() > kMaxAckIds) {
        fail(400, "INVALID_FIELD", "Champ « ids » invalide.");
    }
    for (const Json& id : *ids) {
        if (!id.is_string()) {
            fail(400, "INVALID_FIELD",
                 "Champ « ids » invalide : chaque identifiant doit être un texte.");
        }
    }
    // A few statements of one text each: a short last part repeats its last id.
    static const std::string remove =
        "DELETE FROM deliveries WHERE device_id = ? AND message_id IN (" +
        sql::placeholders(kAckIdsPerStatement) + ")";
    std::optional<sql::Transaction> transaction; // one statement is atomic by itself
    if (ids->size() > kAckIdsPerStatement) {
        transaction.emplace(core.db());
    }
    for (std::size_t start = 0; start < ids->size(); start += kAckIdsPerStatement) {
        std::vector<sql::Arg> args{call.me().deviceId};
        for (std::size_t at = start; at < start + kAckIdsPerStatement; ++at) {
            args.emplace_back((*ids)[std::min(at, ids->size() - 1)].get<std::string>());
        }
        core.db().execute(remove, args);
    }
    if (transaction) {
        transaction->commit();
    }
    return Reply::empty();
}

} // namespace

void purgeExpiredDeliveries(ServerCore& core) {
    core.db().execute("DELETE FROM deliveries WHERE created_at <= ?",
                      {core.inDays(-core.config().deliveryLifetimeDays)});
    // Events too big for a notice are read by the other nodes within moments.
    core.db().execute("DELETE FROM relayed_events WHERE created_at <= ?",
                      {isoTime(QDateTime::currentDateTimeUtc().addSecs(-3600))});
}

void addMessageRoutes(Router& router, ServerCore& core) {
    router.add(routes::kPostMessage, Access::SignedIn,
               [&core](Call& c) { return postMessage(core, c); });
    router.add(routes::kInbox, Access::SignedIn, [&core](Call& c) { return inbox(core, c); });
    router.add(routes::kAcknowledge, Access::SignedIn,
               [&core](Call& c) { return acknowledge(core, c); });
}

} // namespace tw::server
