// The caller's devices, the super-admin's overview and the phone package link.

#include "crypto/encoding.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/routes.h"

#include <QFile>

namespace tw::server {

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

constexpr int kApkLinkMinutes = 10;

Reply listDevices(ServerCore& core, const Call& call) {
    std::vector<protocol::UserDevice> devices;
    for (DeviceRow& device : core.devices().active(call.me().userId)) {
        const bool current = device.id == call.me().deviceId;
        devices.push_back({std::move(device.id), std::move(device.name), std::move(device.signPk),
                           current, std::move(device.lastSeenAt)});
    }
    return Reply::json(protocol::listToJson(devices));
}

// A revoked device loses its sessions and its queue, leaves every recipient set
// (the member lists no longer show it) and has its channels closed.
Reply revokeDevice(ServerCore& core, const Call& call) {
    const std::string& deviceId = call.params[0];
    sql::Transaction transaction(core.db());
    if (!core.devices().revoke(deviceId, call.me().userId, core.now())) {
        fail(404, errors::kNotFound, "Appareil introuvable.");
    }
    core.accounts().closeSessionsOfDevice(deviceId);
    core.deliveries().removeForDevice(deviceId);
    transaction.commit();
    core.hub().closeDevice(deviceId);
    for (const std::string& groupId : core.groups().groupIdsOf(call.me().userId)) {
        core.membersChanged(groupId);
    }
    return Reply::empty();
}

void requireSuperAdmin(ServerCore& core, const Call& call) {
    if (!core.accounts().isSuperAdmin(call.me().userId).value_or(false)) {
        fail(403, errors::kForbidden, "Réservé au super-administrateur.");
    }
}

Reply overview(ServerCore& core, const Call& call) {
    requireSuperAdmin(core, call);
    protocol::AdminOverview overview;
    overview.users = core.accounts().all();
    overview.communities = core.communities().all();
    overview.stats = {core.devices().activeCount(), core.deliveries().count()};
    return Reply::json(overview.toJson());
}

Reply setStatus(ServerCore& core, const Call& call, const std::string& status) {
    requireSuperAdmin(core, call);
    const std::string& userId = call.params[0];
    const auto superAdmin = core.accounts().isSuperAdmin(userId);
    if (!superAdmin) {
        fail(404, errors::kNotFound, "Utilisateur introuvable.");
    }
    if (status != "active" && *superAdmin) {
        fail(403, errors::kForbidden, "Un super-administrateur ne peut pas être suspendu.");
    }
    sql::Transaction transaction(core.db());
    core.accounts().setStatus(userId, status);
    if (status != "active") {
        core.accounts().closeSessionsOfUser(userId);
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
        return Reply::json(protocol::ApkLink{}.toJson());
    }
    crypto::Sha256 hash;
    while (!file.atEnd()) {
        hash.update(file.read(1 << 20));
    }
    const std::string token = newToken();
    core.apkLinks().add(tokenDigest(token),
                        isoTime(QDateTime::currentDateTimeUtc().addSecs(60 * kApkLinkMinutes)));
    return Reply::json(protocol::ApkLink{
        true, call.origin + protocol::pathOf(routes::kApkDownload, {token}), hash.finalHex()}
                           .toJson());
}

Reply apkDownload(ServerCore& core, const Call& call) {
    const bool used = core.apkLinks().use(tokenDigest(call.params[0]), core.now());
    QFile file(core.config().apkFile);
    if (!used || !file.open(QIODevice::ReadOnly)) {
        fail(404, errors::kNotFound, "Lien de téléchargement expiré ou déjà utilisé.");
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
