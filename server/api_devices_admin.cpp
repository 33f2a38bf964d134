// The caller's devices, the super-admin's overview and the phone package link.

#include "crypto/encoding.h"
#include "server/ids.h"
#include "server/routes.h"

#include <QFile>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tw::server {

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
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement revoke(core.db(), "UPDATE devices SET revoked_at = ? WHERE id = ? AND"
                                        " user_id = ? AND revoked_at IS NULL");
    revoke.bind(1, core.now());
    revoke.bind(2, deviceId);
    revoke.bind(3, call.me().userId);
    if (revoke.exec() == 0) {
        fail(404, "NOT_FOUND", "Appareil introuvable.");
    }
    for (const char* sql : {"DELETE FROM sessions WHERE device_id = ?",
                            "DELETE FROM deliveries WHERE device_id = ?"}) {
        SQLite::Statement remove(core.db(), sql);
        remove.bind(1, deviceId);
        remove.exec();
    }
    transaction.commit();
    core.hub().closeDevice(deviceId);

    SQLite::Statement groups(core.db(), "SELECT group_id FROM memberships WHERE user_id = ?");
    groups.bind(1, call.me().userId);
    while (groups.executeStep()) {
        core.membersChanged(groups.getColumn(0).getString());
    }
    return Reply::empty();
}

void requireSuperAdmin(ServerCore& core, const Call& call) {
    SQLite::Statement select(core.db(), "SELECT is_super_admin FROM users WHERE id = ?");
    select.bind(1, call.me().userId);
    if (!select.executeStep() || select.getColumn(0).getInt() == 0) {
        fail(403, "FORBIDDEN", "Réservé au super-administrateur.");
    }
}

long long count(ServerCore& core, const char* sql) {
    return core.db().execAndGet(sql).getInt64();
}

Reply overview(ServerCore& core, const Call& call) {
    requireSuperAdmin(core, call);
    Json users = Json::array();
    SQLite::Statement selectUsers(core.db(), "SELECT id, display_name, username, status,"
                                             " is_super_admin FROM users ORDER BY created_at, id");
    while (selectUsers.executeStep()) {
        users.push_back(Json{{"id", selectUsers.getColumn(0).getString()},
                             {"display_name", selectUsers.getColumn(1).getString()},
                             {"username", selectUsers.getColumn(2).getString()},
                             {"status", selectUsers.getColumn(3).getString()},
                             {"is_super_admin", selectUsers.getColumn(4).getInt() != 0}});
    }
    Json communities = Json::array();
    SQLite::Statement selectCommunities(
        core.db(),
        "SELECT c.id, c.name, c.origin,"
        " (SELECT count(*) FROM orgs o WHERE o.community_id = c.id AND o.status = 'approved'),"
        " (SELECT count(*) FROM groups g WHERE g.community_id = c.id)"
        " FROM communities c ORDER BY c.created_at, c.id");
    while (selectCommunities.executeStep()) {
        communities.push_back(Json{{"id", selectCommunities.getColumn(0).getString()},
                                   {"name", selectCommunities.getColumn(1).getString()},
                                   {"origin", selectCommunities.getColumn(2).getString()},
                                   {"orgs", selectCommunities.getColumn(3).getInt64()},
                                   {"groups", selectCommunities.getColumn(4).getInt64()}});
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
    SQLite::Statement select(core.db(), "SELECT is_super_admin FROM users WHERE id = ?");
    select.bind(1, userId);
    if (!select.executeStep()) {
        fail(404, "NOT_FOUND", "Utilisateur introuvable.");
    }
    if (status != "active" && select.getColumn(0).getInt() != 0) {
        fail(403, "FORBIDDEN", "Un super-administrateur ne peut pas être suspendu.");
    }
    select.reset();
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement update(core.db(), "UPDATE users SET status = ? WHERE id = ?");
    update.bind(1, status);
    update.bind(2, userId);
    update.exec();
    if (status != "active") {
        SQLite::Statement remove(core.db(), "DELETE FROM sessions WHERE user_id = ?");
        remove.bind(1, userId);
        remove.exec();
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
    SQLite::Statement insert(core.db(),
                             "INSERT INTO apk_links (token_hash, expires_at) VALUES (?, ?)");
    insert.bind(1, tokenDigest(token));
    insert.bind(2, isoTime(QDateTime::currentDateTimeUtc().addSecs(60 * kApkLinkMinutes)));
    insert.exec();
    return Reply::json(Json{{"available", true},
                            {"url", call.origin + "/v1/apk/download/" + token},
                            {"sha256", hash.finalHex()}});
}

Reply apkDownload(ServerCore& core, const Call& call) {
    SQLite::Statement use(core.db(), "UPDATE apk_links SET used = 1 WHERE token_hash = ? AND"
                                     " used = 0 AND expires_at > ?");
    use.bind(1, tokenDigest(call.params[0]));
    use.bind(2, core.now());
    QFile file(core.config().apkFile);
    if (use.exec() == 0 || !file.open(QIODevice::ReadOnly)) {
        fail(404, "NOT_FOUND", "Lien de téléchargement expiré ou déjà utilisé.");
    }
    Reply reply;
    reply.raw = file.readAll();
    reply.contentType = "application/vnd.android.package-archive";
    return reply;
}

} // namespace

void addDeviceAndAdminRoutes(Router& router, ServerCore& core) {
    router.add("GET", "/v1/devices", Access::SignedIn,
               [&core](Call& call) { return listDevices(core, call); });
    router.add("DELETE", "/v1/devices/{}", Access::SignedIn,
               [&core](Call& call) { return revokeDevice(core, call); });
    router.add("GET", "/v1/admin/overview", Access::SignedIn,
               [&core](Call& call) { return overview(core, call); });
    router.add("POST", "/v1/admin/users/{}/suspend", Access::SignedIn,
               [&core](Call& call) { return setStatus(core, call, "suspended"); });
    router.add("POST", "/v1/admin/users/{}/reactivate", Access::SignedIn,
               [&core](Call& call) { return setStatus(core, call, "active"); });
    router.add("POST", "/v1/apk/link", Access::SignedIn,
               [&core](Call& call) { return apkLink(core, call); });
    router.add("GET", "/v1/apk/download/{}", Access::Public,
               [&core](Call& call) { return apkDownload(core, call); });
}

} // namespace tw::server
