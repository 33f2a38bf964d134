// The caller's devices, the super-admin's overview and the phone package link.

#include "crypto/encoding.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/routes.h"

#include <QFile>

#include <charconv>
#include <limits>

namespace tw::server {

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

// Serves device listing and revocation, the super administrator's actions, the audit log and a
// short-lived download link for the phone package. Changes that cut someone off follow one
// pattern: the stored sessions end inside a transaction with the audit event, and live connections
// are closed after the commit. Admin handlers check the caller's rights themselves, since their
// routes ask only for a session. The download route is public and relies on the token in its link.
constexpr int kApkLinkMinutes = 10;

Reply listDevices(ServerCore& core, const Call& call) {
    std::vector<protocol::UserDevice> devices;
    for (DeviceRow& device : core.devices().active(call.me().userId)) {
        // Compared before the next statement moves the id out of the row.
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
    // The caller's id goes along with the device id, so the owner is part of the test. The 404
    // does not say whether the device is unknown or someone else's.
    if (!core.devices().revoke(deviceId, call.me().userId, core.now())) {
        fail(404, errors::kNotFound, "Appareil introuvable.");
    }
    // Sessions and queued deliveries go in the same transaction as the revocation, so a failure
    // midway does not leave a half-revoked device.
    core.accounts().closeSessionsOfDevice(deviceId);
    core.deliveries().removeForDevice(deviceId);
    core.audit(call,
               {.action = "device_revoked", .targetUserId = call.me().userId, .detail = deviceId});
    transaction.commit();
    // Closed after the commit: a client that reconnects at once finds its session already gone.
    core.hub().closeDevice(deviceId);
    // The device was listed under its owner in each of these groups, so each one is told that its
    // member list changed.
    for (const std::string& groupId : core.groups().groupIdsOf(call.me().userId)) {
        core.membersChanged(groupId);
    }
    return Reply::empty();
}

void requireSuperAdmin(ServerCore& core, const Call& call) {
    // A user without an account row counts as not being super administrator.
    if (!core.accounts().isSuperAdmin(call.me().userId).value_or(false)) {
        fail(403, errors::kForbidden, "Réservé au super-administrateur.");
    }
}

Reply overview(ServerCore& core, const Call& call) {
    requireSuperAdmin(core, call);
    protocol::AdminOverview overview;
    overview.users = core.accounts().all();
    overview.communities = core.communities().all();
    // Positional: active devices first, then queued messages. Both are plain integers, so a swap
    // would compile.
    overview.stats = {core.devices().activeCount(), core.deliveries().count()};
    return Reply::json(overview.toJson());
}

// A whole number from the query, within bounds; 400 otherwise.
std::optional<std::int64_t> queryNumber(const Call& call, const std::string& name, std::int64_t low,
                                        std::int64_t high) {
    // An absent parameter is not an error; the caller chooses the default.
    const auto found = call.query.find(name);
    if (found == call.query.end()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const std::string& text = found->second;
    // The end pointer must reach the end of the text, which refuses "12abc". from_chars also takes
    // no leading space or plus sign, reports empty text as invalid and reports overflow, so " 5",
    // "+5" and "" all end in the 400.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        fail(400, errors::kInvalidField, "Paramètre « " + name + " » invalide.");
    }
    return value;
}

// The whole log for the super administrator; one community's events for its
// administrators, and nothing else for anyone else.
Reply audit(ServerCore& core, const Call& call) {
    constexpr std::int64_t kDefaultPage = 100;
    constexpr std::int64_t kLargestPage = 1000;
    const auto before = queryNumber(call, "before", 1, std::numeric_limits<std::int64_t>::max());
    // The bounds of 1 to 1000 make the value fit in an int, and a limit of at least 1 matters for
    // the page test below.
    const int limit =
        static_cast<int>(queryNumber(call, "limit", 1, kLargestPage).value_or(kDefaultPage));
    std::optional<std::string> community;
    if (const auto named = call.query.find("community"); named != call.query.end()) {
        community = named->second;
    }
    const bool superAdmin = core.accounts().isSuperAdmin(call.me().userId).value_or(false);
    // The test for a missing community comes before the dereference and must stay there. A super
    // administrator may also name a community, which then narrows the page.
    if (!superAdmin && (!community || !core.isCommunityAdmin(*community, call.me().userId))) {
        fail(403, errors::kForbidden,
             community ? "Action réservée aux administrateurs de la communauté."
                       : "Réservé au super-administrateur.");
    }
    protocol::AuditPage page;
    page.events = core.auditLog().page(before, limit, community);
    // A full page may have more behind it, a short one is the last. With 250 events and a limit of
    // 100, pages hold 100, 100 and 50, and the third has no next. With exactly 200, the second
    // page still gives a next, which leads to an empty page. As the limit is at least 1, back() is
    // not reached on an empty list.
    if (static_cast<int>(page.events.size()) == limit) {
        page.next = page.events.back().id;
    }
    return Reply::json(page.toJson());
}

Reply setStatus(ServerCore& core, const Call& call, const std::string& status) {
    requireSuperAdmin(core, call);
    const std::string& userId = call.params[0];
    // One lookup answers two questions: no value means no such user, and the value tells whether
    // the user is protected from suspension.
    const auto superAdmin = core.accounts().isSuperAdmin(userId);
    if (!superAdmin) {
        fail(404, errors::kNotFound, "Utilisateur introuvable.");
    }
    if (status != "active" && *superAdmin) {
        fail(403, errors::kForbidden, "Un super-administrateur ne peut pas être suspendu.");
    }
    sql::Transaction transaction(core.db());
    core.accounts().setStatus(userId, status);
    // Reactivation does not bring sessions back; the user has to sign in again.
    if (status != "active") {
        core.accounts().closeSessionsOfUser(userId);
    }
    core.audit(call, {.action = status == "active" ? "user_reactivated" : "user_suspended",
                      .targetUserId = userId});
    transaction.commit();
    // The live connections follow the commit, once the stored sessions are gone.
    if (status != "active") {
        core.hub().closeUser(userId);
    }
    return Reply::empty();
}

Reply apkLink(ServerCore& core, const Call& call) {
    const QString path = core.config().apkFile;
    QFile file(path);
    // No configured package, or one that cannot be opened, is a normal answer with available set
    // to false.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return Reply::json(protocol::ApkLink{}.toJson());
    }
    crypto::Sha256 hash;
    // Read in blocks of 1 << 20 bytes (1 MiB), so hashing does not load the whole package into
    // memory.
    while (!file.atEnd()) {
        hash.update(file.read(1 << 20));
    }
    const std::string token = newToken();
    // The table gets the digest, and the token itself goes out only in the link. The expiry is 60
    // * 10 = 600 seconds from now.
    core.apkLinks().add(tokenDigest(token),
                        isoTime(QDateTime::currentDateTimeUtc().addSecs(60 * kApkLinkMinutes)));
    return Reply::json(protocol::ApkLink{
        true, call.origin + protocol::pathOf(routes::kApkDownload, {token}), hash.finalHex()}
                           .toJson());
}

Reply apkDownload(ServerCore& core, const Call& call) {
    // The result of use decides, without a separate lookup first. The path carries the token, and
    // its digest is what was stored.
    const bool used = core.apkLinks().use(tokenDigest(call.params[0]), core.now());
    QFile file(core.config().apkFile);
    if (!used || !file.open(QIODevice::ReadOnly)) {
        fail(404, errors::kNotFound, "Lien de téléchargement expiré ou déjà utilisé.");
    }
    Reply reply;
    // Unlike the hashing above, this holds the whole package in memory for the reply.
    reply.raw = file.readAll();
    reply.contentType = "application/vnd.android.package-archive";
    return reply;
}

} // namespace

void purgeExpiredAuditEvents(ServerCore& core) {
    // The negative count turns the helper into a date in the past: a retention of 90 days gives
    // the moment 90 days ago.
    core.auditLog().purgeBefore(core.inDays(-core.config().auditRetentionDays));
}

// One handler serves suspension and reactivation, told apart by the status passed here. The
// package download is public so that a phone without a session can fetch it.
void addDeviceAndAdminRoutes(Router& router, ServerCore& core) {
    router.add(routes::kDevices, Access::SignedIn,
               [&core](Call& call) { return listDevices(core, call); });
    router.add(routes::kRevokeDevice, Access::SignedIn,
               [&core](Call& call) { return revokeDevice(core, call); });
    router.add(routes::kAdminAudit, Access::SignedIn,
               [&core](Call& call) { return audit(core, call); });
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
