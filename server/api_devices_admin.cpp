// The caller's devices, the super-admin's overview and the phone package link.

#include "crypto/encoding.h"
#include "server/ids.h"
#include "server/routes.h"

#include <QFile>

namespace tw::server {

namespace routes = protocol::routes;

namespace {

constexpr int kApkLinkMinutes = 10;

Reply listDevices(ServerCore& core, const Call& call) {
    Json devices = Json::array();
    for (const DeviceRow& device : core.activeDevices(call.me().userId)) {
        Json entry{{"id", device.id},
                   {"name", device.name},
                   {"signPk", device.signPk},
                   {"current", device.id == call.me().deviceId}};
        json::putOptional(entry, "lastSeenAt", device.lastSeenAt);
        devices.push_back(std::move(entry));
    }
    return Reply::json(std::move(devices));
}

// A revoked device loses its sessions and its queue, leaves every recipient set
// (the member lists no longer show it) and has its channels closed.
Reply revokeDevice(ServerCore& core, const Call& call) {
    const std::string& deviceId = call.params[0];
    sql::Transaction transaction(core.db());
    if (core.db().execute("UPDATE devices SET revoked_at = ? WHERE id = ? AND user_id = ? AND"
                          " revoked_at IS NULL",
                          {core.now(), deviceId, call.me().userId}) == 0) {
        fail(404, "NOT_FOUND", "Appareil introuvable.");
    }
    core.db().execute("DELETE FROM sessions WHERE device_id = ?", {deviceId});
    core.db().execute("DELETE FROM deliveries WHERE device_id = ?", {deviceId});
    transaction.commit();
    core.hub().closeDevice(deviceId);

    std::vector<std::string> groupIds;
    sql::Rows groups =
        core.db().query("SELECT group_id FROM memberships WHERE user_id = ?", {call.me().userId});
    while (groups.next()) {
        groupIds.push_back(groups.text(0));
    }
    for (const std::string& groupId : groupIds) {
        core.membersChanged(groupId);
    }
    return Reply::empty();
}

void requireSuperAdmin(ServerCore& core, const Call& call) {
    if (core.db()
            .firstInteger("SELECT is_super_admin FROM users WHERE id = ?", {call.me().userId})
            .value_or(0) == 0) {
        fail(403, "FORBIDDEN", "Réservé au super-administrateur.");
    }
}

long long count(ServerCore& core, const char* sql) {
    return core.db().firstInteger(sql).value_or(0);
}

Reply overview(ServerCore& core, const Call& call) {
    requireSuperAdmin(core, call);
    Json users = Json::array();
    sql::Rows user = core.db().query("SELECT id, display_name, username, status,"
                                     " is_super_admin FROM users ORDER BY created_at, id");
    while (user.next()) {
        users.push_back(Json{{"id", user.text(0)},
                             {"display_name", user.text(1)},
                             {"username", user.text(2)},
                             {"status", user.text(3)},
                             {"is_super_admin", user.integer(4) != 0}});
    }
    Json communities = Json::array();
    sql::Rows community = core.db().query(
        "SELECT c.id, c.name, c.origin,"
        " (SELECT count(*) FROM orgs o WHERE o.community_id = c.id AND o.status = 'approved'),"
        " (SELECT count(*) FROM groups g WHERE g.community_id = c.id)"
        " FROM communities c ORDER BY c.created_at, c.id");
    while (community.next()) {
        communities.push_back(Json{{"id", community.text(0)},
                                   {"name", community.text(1)},
                                   {"origin", community.text(2)},
                                   {"orgs", community.integer(3)},
                                   {"groups", community.integer(4)}});
    }
    return Reply::json(
        Json{{"users", std::move(users)},
             {"communities", std::move(communities)},
             {"stats",
              {{"devices", count(core, "SELECT count(*) FROM devices WHERE revoked_at IS NULL")},
               {"queued_messages", count(core, "SELECT count(*) FROM deliveries")}}}});
}

Reply setStatus(ServerCore& core, const Call& call, const std::string& status) {
    requireSuperAdmin(core, call);
    const std::string& userId = call.params[0];
    const auto superAdmin =
        core.db().firstInteger("SELECT is_super_admin FROM users WHERE id = ?", {userId});
    if (!superAdmin) {
        fail(404, "NOT_FOUND", "Utilisateur introuvable.");
    }
    if (status != "active" && *superAdmin != 0) {
        fail(403, "FORBIDDEN", "Un super-administrateur ne peut pas être suspendu.");
    }
    sql::Transaction transaction(core.db());
    core.db().execute("UPDATE users SET status = ? WHERE id = ?", {status, userId});
    if (status != "active") {
        core.db().execute("DELETE FROM sessions WHERE user_id = ?", {userId});
    }
    transaction.commit();
    if (status != "active") {
        core.hub().closeUser(userId);
    }
    return Reply::empty();
}

Reply apkLink(ServerCore& core, const Call& call) {
    const QString path = core.config().apkFile;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return Reply::json(Json{{"available", false}});
    }
    crypto::Sha256 hash;
    while (!file.atEnd()) {
        hash.update(file.read(1 << 20));
    }
    const std::string token = newToken();
    core.db().execute("INSERT INTO apk_links (token_hash, expires_at) VALUES (?, ?)",
                      {tokenDigest(token),
                       isoTime(QDateTime::currentDateTimeUtc().addSecs(60 * kApkLinkMinutes))});
    return Reply::json(
        Json{{"available", true},
             {"url", call.origin + protocol::pathOf(protocol::routes::kApkDownload, {token})},
             {"sha256", hash.finalHex()}});
}

Reply apkDownload(ServerCore& core, const Call& call) {
    const std::int64_t used = core.db().execute(
        "UPDATE apk_links SET used = 1 WHERE token_hash = ? AND used = 0 AND expires_at > ?",
        {tokenDigest(call.params[0]), core.now()});
    QFile file(core.config().apkFile);
    if (used == 0 || !file.open(QIODevice::ReadOnly)) {
        fail(404, "NOT_FOUND", "Lien de téléchargement expiré ou déjà utilisé.");
    }
    Reply reply;
    reply.raw = file.readAll();
    reply.contentType = "application/vnd.android.package-archive";
    return reply;
}

} // namespace

void addDeviceAndAdminRoutes(Router& router, ServerCore& core) {
    router.add(routes::kDevices, Access::SignedIn,
               [&core](Call& call) { return listDevices(core, call); });
    router.add(routes::kRevokeDevice, Access::SignedIn,
               [&core](Call& call) { return revokeDevice(core, call); });
    router.add(routes::kAdminOverview, Access::SignedIn,
               [&core](Call& call) { return overview(core, call); });
    router.add(routes::kSuspendUser, Access::SignedIn,
               [&core](Call& call) { return setStatus(core, call, "suspended"); });
    router.add(routes::kReactivateUser, Access::SignedIn,
               [&core](Call& call) { return setStatus(core, call, "active"); });
    router.add(routes::kPhoneLink, Access::SignedIn,
               [&core](Call& call) { return apkLink(core, call); });
    router.add(routes::kApkDownload, Access::Public,
               [&core](Call& call) { return apkDownload(core, call); });
}

} // namespace tw::server
