// Registration, sign-in, sign-out and the caller's profile.

#include "protocol/bodies.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/login_throttle.h"
#include "server/passwords.h"
#include "server/routes.h"
#include "server/validation.h"

#include <QDateTime>

#include <algorithm>
#include <regex>

namespace tw::server {

namespace bodies = protocol::bodies;

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

// Turns account requests into sessions. Registration and sign-in both check the whole body first,
// then open a transaction, settle on a device record, open a session and commit before the token
// leaves in the reply. Refusals go through fail with an HTTP status, an error code and a French
// text, and the code after a fail counts on it not returning. Sign-out and the profile work from
// the session already attached to the call, so their routes require one.
std::string requireUsername(const Call& call) {
    static const std::regex shape("^[a-z0-9._-]{3,32}$");
    // Trimming and lower-casing come before the match, so " Team.One " is accepted as "team.one".
    // Sign-in treats the name the same way, and the two must stay alike for an account to be found
    // again.
    std::string username = lowerAscii(trimmed(bodyString(call, bodies::kUsername)));
    if (!std::regex_match(username, shape)) {
        fail(400, errors::kInvalidUsername,
             "L'identifiant doit faire de 3 à 32 caractères : lettres minuscules, chiffres, "
             "« . », « _ » ou « - ».");
    }
    return username;
}

using store::DeviceRow;

// The device the body describes, not yet anyone's.
DeviceRow requireDevice(const Call& call) {
    const auto it = call.body().find(bodies::kDevice);
    if (it == call.body().end() || !it->is_object()) {
        fail(400, errors::kInvalidDevice, "Informations de l'appareil manquantes.");
    }
    const Json& device = *it;
    // A missing field and a null one both read as an empty string, while another JSON type is
    // refused. An absent name can then take its default, and an absent key still has to pass the
    // key check below.
    const auto text = [&](const char* field) {
        const auto value = device.find(field);
        if (value == device.end() || value->is_null()) {
            return std::string();
        }
        if (!value->is_string()) {
            fail(400, errors::kInvalidDevice, "Informations de l'appareil invalides.");
        }
        return value->get<std::string>();
    };
    // The values are positional and must follow the field order of DeviceRow. The id and userId
    // stay empty here; createDevice fills them in.
    DeviceRow claim{{},
                    {},
                    trimmed(text(bodies::kDeviceName)),
                    text(bodies::kSignPk),
                    text(bodies::kBoxPk),
                    std::nullopt};
    // Tested after trimming, so a name made of spaces gets the default instead of an error.
    if (claim.name.empty()) {
        claim.name = "Appareil";
    }
    // The limit is in characters: a name of 100 passes, one of 101 is refused.
    if (characterCount(claim.name) > 100 || !isPublicKey(claim.signPk) ||
        !isPublicKey(claim.boxPk)) {
        fail(400, errors::kInvalidDevice, "Clés de l'appareil invalides.");
    }
    return claim;
}

// The claim is taken by value, so filling in the id and owner leaves the caller's copy as it was.
// Both callers run this inside their own transaction.
std::string createDevice(ServerCore& core, const std::string& userId, DeviceRow claim) {
    claim.id = newId("dev");
    claim.userId = userId;
    core.devices().create(claim, core.now());
    return claim.id;
}

// The device record to use for a sign-in: the one named, when it is this user's,
// not revoked, and has the same keys; otherwise a new one.
std::string deviceForLogin(ServerCore& core, const std::string& userId, const DeviceRow& claim,
                           const std::optional<std::string>& named) {
    // A named device that fails this test is not an error: the sign-in goes on with a new record.
    // When it passes, the stored name is replaced by the one the device reports now.
    if (named && core.devices().holdsKeys(*named, userId, claim.signPk, claim.boxPk)) {
        core.devices().rename(*named, claim.name, core.now());
        return *named;
    }
    return createDevice(core, userId, claim);
}

// The three arguments are all strings, so a swapped pair would still compile; the order is that of
// the AuthResult fields.
Json authResult(const std::string& token, const std::string& userId, const std::string& deviceId) {
    return protocol::AuthResult{token, userId, deviceId}.toJson();
}

Reply registerAccount(ServerCore& core, const Call& call) {
    const std::string username = requireUsername(call);
    const std::string displayName = requireName(call, bodies::kDisplayName, 2, 80,
                                                "Le nom affiché doit faire au moins 2 caractères.");
    const std::string password = bodyString(call, bodies::kPassword);
    // The minimum counts characters and the maximum below counts bytes. Ten "é" make 20 bytes and
    // pass, while 600 of them make 1200 bytes and are refused.
    if (characterCount(password) < 10) {
        fail(400, errors::kWeakPassword, "Le mot de passe doit faire au moins 10 caractères.");
    }
    if (password.size() > 1024) {
        fail(400, errors::kInvalidField, "Mot de passe trop long.");
    }
    // Consent has to be the JSON value true; a missing field, the text "true" or the number 1 is
    // refused.
    const auto accept = call.body().find(bodies::kAcceptCgu);
    if (accept == call.body().end() || !accept->is_boolean() || !accept->get<bool>()) {
        fail(400, errors::kCguRequired, "Tu dois accepter les conditions d'utilisation.");
    }
    // Comparing two optionals makes a missing version unequal, so it is refused like an unknown
    // one.
    if (bodyOptionalString(call, bodies::kCguVersionField) !=
        std::optional<std::string>(bodies::kCguVersion)) {
        fail(400, errors::kCguVersion,
             "Version des conditions d'utilisation inconnue : recharge l'application.");
    }
    const DeviceRow device = requireDevice(call);
    // Hashing is slow by design, so it comes after the cheap checks and before the transaction
    // opens, which keeps the database from being held meanwhile.
    const std::string hash = hashPassword(password, core.config().passwordCost);

    sql::Transaction transaction(core.db());
    // The id is made here because the account, its device and its session all refer to it. The
    // super-admin flag compares the configured name with the lower-cased one, so a configured name
    // with capitals would not match.
    const std::string userId = newId("usr");
    // The name's uniqueness decides, also between two nodes registering it at once.
    if (!core.accounts().create({userId, username, displayName, hash,
                                 core.config().superAdmin == username, core.now()})) {
        fail(409, errors::kUsernameTaken, "Cet identifiant est déjà pris.");
    }
    const std::string deviceId = createDevice(core, userId, device);
    const std::string token = core.openSession(userId, deviceId);
    transaction.commit();
    return Reply::json(authResult(token, userId, deviceId), 201);
}

Reply login(ServerCore& core, const Call& call) {
    // No account has a longer name; the cut keeps the throttling rows small.
    constexpr std::size_t kLongestCountedName = 64;
    // Registered names have at most 32 characters, so a longer name cut to 64 still cannot turn
    // into an existing one.
    const std::string username(
        utf8Prefix(lowerAscii(trimmed(bodyString(call, bodies::kUsername))), kLongestCountedName));
    const std::string password = bodyString(call, bodies::kPassword);
    const DeviceRow device = requireDevice(call);
    const auto namedDevice = bodyOptionalString(call, bodies::kDeviceId);

    // Runs before the account is read and the password checked, so a throttled attempt costs
    // neither.
    checkLoginAllowed(core, username, call.clientAddress);
    const auto account = core.accounts().credentials(username);
    const bool known = account.has_value();
    const std::string userId = known ? account->userId : std::string();
    const std::string status = known ? account->status : std::string();
    // An unknown name costs one password check too, against a hash of nothing
    // anyone knows, so that the time of the answer does not tell it apart.
    const std::string hash = known ? account->passwordHash : core.decoyPasswordHash();
    // The password check stands first on purpose: with !known in front, the short circuit would
    // skip it for unknown names.
    if (!verifyPassword(hash, password) || !known) {
        recordLoginFailure(core, username, call.clientAddress);
        // The account when there is one; never the name typed, which may be a password.
        core.audit(call, {.action = "sign_in_failed",
                          .targetUserId = known ? std::optional(userId) : std::nullopt});
        fail(401, errors::kInvalidCredentials, "Identifiant ou mot de passe incorrect.");
    }
    // A right password counts as a success even for a suspended account. The suspension is told
    // only after this point, to someone who has given the password.
    recordLoginSuccess(core, username, call.clientAddress);
    if (status != "active") {
        fail(403, errors::kAccountSuspended, "Ce compte est suspendu. Contacte l'administrateur.");
    }

    sql::Transaction transaction(core.db());
    const std::string deviceId = deviceForLogin(core, userId, device, namedDevice);
    const std::string token = core.openSession(userId, deviceId);
    // The route is public, so the call carries no signed-in user; the identity just established is
    // passed explicitly.
    core.audit(call, {.action = "sign_in", .targetUserId = userId}, Caller{userId, deviceId, {}});
    transaction.commit();
    // Sent after the commit, so a client that reloads on the notice reads the new state.
    core.hub().notifyUsers(core.groups().contactsOf(userId), "home");
    return Reply::json(authResult(token, userId, deviceId));
}

Reply logout(ServerCore& core, const Call& call) {
    // The stored session ends before the live connection is closed, and both are found by the
    // token's hash.
    core.accounts().closeSession(call.me().tokenHash);
    core.hub().closeSession(call.me().tokenHash);
    return Reply::empty();
}

Reply me(ServerCore& core, const Call& call) {
    // A missing profile row gives empty names and the default flag rather than an error; the user
    // id comes from the session in any case.
    const store::Profile profile =
        core.accounts().profile(call.me().userId).value_or(store::Profile{});
    protocol::MeInfo me;
    me.communityPriceXof = core.config().communityPriceXof;
    me.paymentsEnabled = true;
    me.userId = call.me().userId;
    me.username = profile.username;
    me.displayName = profile.displayName;
    me.isSuperAdmin = profile.superAdmin;
    return Reply::json(me.toJson());
}

} // namespace

// The handlers keep a reference to core, so it must outlive the router. Registration and sign-in
// are public because no session exists yet; the other two read call.me().
void addAccountRoutes(Router& router, ServerCore& core) {
    router.add(routes::kRegister, Access::Public,
               [&core](Call& call) { return registerAccount(core, call); });
    router.add(routes::kLogin, Access::Public, [&core](Call& call) { return login(core, call); });
    router.add(routes::kLogout, Access::SignedIn,
               [&core](Call& call) { return logout(core, call); });
    router.add(routes::kMe, Access::SignedIn, [&core](Call& call) { return me(core, call); });
}

} // namespace tw::server
