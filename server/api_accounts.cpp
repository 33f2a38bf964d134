// Registration, sign-in, sign-out and the caller's profile.

#include "server/ids.h"
#include "server/login_throttle.h"
#include "server/passwords.h"
#include "server/routes.h"
#include "server/validation.h"

#include <QDateTime>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <regex>

namespace tw::server {

namespace {

constexpr const char* kCguVersion = "2026-11-23";

std::string requireUsername(const Call& call) {
    static const std::regex shape("^[a-z0-9._-]{3,32}$");
    std::string username = lowerAscii(trimmed(bodyString(call, "username")));
    if (!std::regex_match(username, shape)) {
        fail(400, "INVALID_USERNAME",
             "L'identifiant doit faire de 3 à 32 caractères : lettres minuscules, chiffres, "
             "« . », « _ » ou « - ».");
    }
    return username;
}

struct DeviceClaim {
    std::string name;
    std::string signPk;
    std::string boxPk;
};

DeviceClaim requireDevice(const Call& call) {
    const auto it = call.body().find("device");
    if (it == call.body().end() || !it->is_object()) {
        fail(400, "INVALID_DEVICE", "Informations de l'appareil manquantes.");
    }
    const Json& device = *it;
    const auto text = [&](const char* field) {
        const auto value = device.find(field);
        if (value == device.end() || value->is_null()) {
            return std::string();
        }
        if (!value->is_string()) {
            fail(400, "INVALID_DEVICE", "Informations de l'appareil invalides.");
        }
        return value->get<std::string>();
    };
    DeviceClaim claim{trimmed(text("name")), text("signPk"), text("boxPk")};
    if (claim.name.empty()) {
        claim.name = "Appareil";
    }
    if (characterCount(claim.name) > 100 || !isPublicKey(claim.signPk) ||
        !isPublicKey(claim.boxPk)) {
        fail(400, "INVALID_DEVICE", "Clés de l'appareil invalides.");
    }
    return claim;
}

std::string createDevice(ServerCore& core, const std::string& userId, const DeviceClaim& claim) {
    std::string deviceId = newId("dev");
    SQLite::Statement insert(core.db(), "INSERT INTO devices (id, user_id, name, sign_pk, box_pk,"
                                        " created_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, deviceId);
    insert.bind(2, userId);
    insert.bind(3, claim.name);
    insert.bind(4, claim.signPk);
    insert.bind(5, claim.boxPk);
    insert.bind(6, core.now());
    insert.bind(7, core.now());
    insert.exec();
    return deviceId;
}

// The device record to use for a sign-in: the one named, when it is this user's,
// not revoked, and has the same keys; otherwise a new one.
std::string deviceForLogin(ServerCore& core, const std::string& userId, const DeviceClaim& claim,
                           const std::optional<std::string>& named) {
    if (named) {
        SQLite::Statement select(core.db(), "SELECT 1 FROM devices WHERE id = ? AND user_id = ? AND"
                                            " revoked_at IS NULL AND sign_pk = ? AND box_pk = ?");
        select.bind(1, *named);
        select.bind(2, userId);
        select.bind(3, claim.signPk);
        select.bind(4, claim.boxPk);
        if (select.executeStep()) {
            SQLite::Statement update(core.db(),
                                     "UPDATE devices SET name = ?, last_seen_at = ? WHERE id = ?");
            update.bind(1, claim.name);
            update.bind(2, core.now());
            update.bind(3, *named);
            update.exec();
            return *named;
        }
    }
    return createDevice(core, userId, claim);
}

Json authResult(const std::string& token, const std::string& userId, const std::string& deviceId) {
    return Json{{"token", token}, {"userId", userId}, {"deviceId", deviceId}};
}

Reply registerAccount(ServerCore& core, const Call& call) {
    const std::string username = requireUsername(call);
    const std::string displayName =
        requireName(call, "displayName", 2, 80, "Le nom affiché doit faire au moins 2 caractères.");
    const std::string password = bodyString(call, "password");
    if (characterCount(password) < 10) {
        fail(400, "WEAK_PASSWORD", "Le mot de passe doit faire au moins 10 caractères.");
    }
    if (password.size() > 1024) {
        fail(400, "INVALID_FIELD", "Mot de passe trop long.");
    }
    const auto accept = call.body().find("acceptCgu");
    if (accept == call.body().end() || !accept->is_boolean() || !accept->get<bool>()) {
        fail(400, "CGU_REQUIRED", "Tu dois accepter les conditions d'utilisation.");
    }
    if (bodyOptionalString(call, "cguVersion") != std::optional<std::string>(kCguVersion)) {
        fail(400, "CGU_VERSION",
             "Version des conditions d'utilisation inconnue : recharge l'application.");
    }
    const DeviceClaim device = requireDevice(call);
    const std::string hash = hashPassword(password, core.config().passwordCost);

    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement taken(core.db(), "SELECT 1 FROM users WHERE username = ?");
    taken.bind(1, username);
    if (taken.executeStep()) {
        fail(409, "USERNAME_TAKEN", "Cet identifiant est déjà pris.");
    }
    const std::string userId = newId("usr");
    SQLite::Statement insert(core.db(), "INSERT INTO users (id, username, display_name,"
                                        " password_hash, is_super_admin, created_at)"
                                        " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, userId);
    insert.bind(2, username);
    insert.bind(3, displayName);
    insert.bind(4, hash);
    insert.bind(5, core.config().superAdmin == username ? 1 : 0);
    insert.bind(6, core.now());
    insert.exec();
    const std::string deviceId = createDevice(core, userId, device);
    const std::string token = core.openSession(userId, deviceId);
    transaction.commit();
    return Reply::json(authResult(token, userId, deviceId), 201);
}

Reply login(ServerCore& core, const Call& call) {
    // No account has a longer name; the cut keeps the throttling rows small.
    constexpr std::size_t kLongestCountedName = 64;
    const std::string username =
        lowerAscii(trimmed(bodyString(call, "username"))).substr(0, kLongestCountedName);
    const std::string password = bodyString(call, "password");
    const DeviceClaim device = requireDevice(call);
    const auto namedDevice = bodyOptionalString(call, "deviceId");

    checkLoginAllowed(core, username, call.clientAddress);
    SQLite::Statement select(core.db(),
                             "SELECT id, password_hash, status FROM users WHERE username = ?");
    select.bind(1, username);
    const bool known = select.executeStep();
    const std::string userId = known ? select.getColumn(0).getString() : std::string();
    const std::string status = known ? select.getColumn(2).getString() : std::string();
    // An unknown name costs one password check too, against a hash of nothing
    // anyone knows, so that the time of the answer does not tell it apart.
    const std::string hash = known ? select.getColumn(1).getString() : core.decoyPasswordHash();
    select.reset();
    if (!verifyPassword(hash, password) || !known) {
        recordLoginFailure(core, username, call.clientAddress);
        fail(401, "INVALID_CREDENTIALS", "Identifiant ou mot de passe incorrect.");
    }
    recordLoginSuccess(core, username, call.clientAddress);
    if (status != "active") {
        fail(403, "ACCOUNT_SUSPENDED", "Ce compte est suspendu. Contacte l'administrateur.");
    }

    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    const std::string deviceId = deviceForLogin(core, userId, device, namedDevice);
    const std::string token = core.openSession(userId, deviceId);
    transaction.commit();
    core.hub().notifyUsers(core.contactsOf(userId), "home");
    return Reply::json(authResult(token, userId, deviceId));
}

Reply logout(ServerCore& core, const Call& call) {
    SQLite::Statement remove(core.db(), "DELETE FROM sessions WHERE token_hash = ?");
    remove.bind(1, call.me().tokenHash);
    remove.exec();
    core.hub().closeSession(call.me().tokenHash);
    return Reply::empty();
}

Reply me(ServerCore& core, const Call& call) {
    SQLite::Statement select(
        core.db(), "SELECT username, display_name, is_super_admin FROM users WHERE id = ?");
    select.bind(1, call.me().userId);
    select.executeStep();
    return Reply::json(Json{{"communityPriceXof", core.config().communityPriceXof},
                            {"paymentsEnabled", true},
                            {"user",
                             {{"id", call.me().userId},
                              {"username", select.getColumn(0).getString()},
                              {"displayName", select.getColumn(1).getString()},
                              {"isSuperAdmin", select.getColumn(2).getInt() != 0}}}});
}

} // namespace

void addAccountRoutes(Router& router, ServerCore& core) {
    router.add("POST", "/v1/auth/register", Access::Public,
               [&core](Call& call) { return registerAccount(core, call); });
    router.add("POST", "/v1/auth/login", Access::Public,
               [&core](Call& call) { return login(core, call); });
    router.add("POST", "/v1/auth/logout", Access::SignedIn,
               [&core](Call& call) { return logout(core, call); });
    router.add("GET", "/v1/me", Access::SignedIn, [&core](Call& call) { return me(core, call); });
}

} // namespace tw::server
