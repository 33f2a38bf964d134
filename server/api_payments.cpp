// A sandbox Mobile Money provider: a payment is pending for the configured delay,
// then succeeds (creating the community) or, for numbers ending in 99, fails.

#include "protocol/bodies.h"
#include "protocol/error_codes.h"
#include "server/ids.h"
#include "server/logging.h"
#include "server/routes.h"
#include "server/validation.h"

#include <QLoggingCategory>
#include <QTimer>

namespace tw::server {

namespace bodies = protocol::bodies;

namespace errors = protocol::errors;

namespace routes = protocol::routes;

namespace {

// Both the length check and the "99" rule use this, so separators change neither: "+229 01-9 9"
// gives "2290199", which ends in 99.
std::string digitsOf(const std::string& phone) {
    std::string digits;
    for (const char c : phone) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    return digits;
}

// Settles one payment once its delay has passed; safe to call again, on any node:
// the update from "pending" decides which call settles it.
void settle(ServerCore& core, const std::string& paymentId) {
    // Opened before the payment is read, so the status, the community and the organisation are
    // committed together; the early returns below leave without a commit.
    sql::Transaction transaction(core.db());
    const auto payment = core.payments().due(paymentId, core.now());
    // Finding nothing due is an ordinary outcome, as getPayment() calls this on every look, also
    // before the delay has passed.
    if (!payment) {
        return;
    }
    const bool refused = digitsOf(payment->phone).ends_with("99");
    const std::optional<std::string> reason =
        refused ? std::optional<std::string>("solde insuffisant (paiement simulé)") : std::nullopt;
    // False means that another call got there first; going on would create the community a second
    // time.
    if (!core.payments().settle(paymentId, refused, reason)) {
        return;
    }
    // The order matters: the organisation needs the community's id, and approval needs the
    // organisation to exist. An exception here skips the commit.
    if (!refused) {
        const std::string communityId =
            core.createCommunity(payment->communityName, "paid", payment->userId);
        const std::string orgId = newId("org");
        core.communities().createOrg(
            {orgId, communityId, payment->orgName, payment->userId, std::nullopt, core.now()});
        core.approveOrg(orgId);
    }
    transaction.commit();
    // Sent after the commit, so a payer who reloads on the notice finds the outcome; a refused
    // payment is announced too.
    core.hub().notifyUsers({payment->userId}, "home");
}

// The id is copied into the timer's function, since the caller's string may be gone when it fires;
// core is held by reference.
void schedule(ServerCore& core, const std::string& paymentId, int delayMs) {
    // The hub lives as long as the core: a timer left at shutdown never fires.
    QTimer::singleShot(std::max(0, delayMs), &core.hub(), [&core, paymentId] {
        // Qt's event loop does not support exceptions thrown out of a timer's function, so they
        // end here.
        try {
            settle(core, paymentId);
        } catch (const std::exception& e) {
            // Still pending: the payer's next look settles it.
            qCWarning(lcServer, "payment %s not settled: %s", paymentId.c_str(), e.what());
        }
    });
}

Reply createPayment(ServerCore& core, const Call& call) {
    const std::string communityName =
        requireName(call, bodies::kCommunityName, 2, 80,
                    "Le nom de la communauté doit faire au moins 2 caractères.");
    const std::string orgName = requireName(
        call, bodies::kOrgName, 2, 80, "Le nom de l'entreprise doit faire au moins 2 caractères.");
    const std::string network = bodyString(call, bodies::kNetwork);
    if (network != "MTN" && network != "MOOV" && network != "CELTIIS") {
        fail(400, errors::kInvalidField, "Réseau Mobile Money inconnu : MTN, MOOV ou CELTIIS.");
    }
    const std::string phone = trimmed(bodyString(call, bodies::kPhone));
    // The range is for digits, not characters: "+229 97 00 00 00" has 11. The search for other
    // characters is still needed, because digitsOf() would skip letters silently.
    const std::size_t digits = digitsOf(phone).size();
    if (digits < 8 || digits > 15 ||
        phone.find_first_not_of("0123456789 +-.") != std::string::npos) {
        fail(400, errors::kInvalidField, "Numéro Mobile Money invalide.");
    }
    const std::string id = newId("pay");
    const QDateTime due = QDateTime::currentDateTimeUtc().addMSecs(core.config().paymentDelayMs);
    // Stored with its due time before the timer starts: the timer lives only in memory, and
    // resumePendingPayments() can rebuild it from the stored row.
    core.payments().create({id, call.me().userId, communityName, orgName, network, phone,
                            core.config().communityPriceXof, core.now(), isoTime(due)});
    schedule(core, id, core.config().paymentDelayMs);
    const auto payment = core.payments().find(id, call.me().userId);
    return Reply::json(payment.value_or(protocol::Payment{}).toJson(), 201);
}

Reply getPayment(ServerCore& core, const Call& call) {
    // Looked up under the caller's own user id before settle(), which checks no owner; another
    // user's payment gets the same 404 as an unknown one.
    if (!core.payments().find(call.params[0], call.me().userId)) {
        fail(404, errors::kNotFound, "Paiement introuvable.");
    }
    settle(core, call.params[0]); // a payment whose delay has passed settles on its first look
    // Read again, because settle() may just have changed the status.
    const auto payment = core.payments().find(call.params[0], call.me().userId);
    if (!payment) {
        fail(404, errors::kNotFound, "Paiement introuvable.");
    }
    return Reply::json(payment->toJson());
}

} // namespace

// Gives each pending payment a new timer for the time it has left: due in 3 s gives 3000 ms, while
// one overdue by 5 s gives -5000, which schedule() raises to 0 so that it fires at once.
void resumePendingPayments(ServerCore& core) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto& [id, dueAt] : core.payments().pending()) {
        schedule(core, id, static_cast<int>(now.msecsTo(parseIsoTime(dueAt))));
    }
}

void addPaymentRoutes(Router& router, ServerCore& core) {
    router.add(routes::kBuyCommunity, Access::SignedIn,
               [&core](Call& c) { return createPayment(core, c); });
    router.add(routes::kPayment, Access::SignedIn,
               [&core](Call& c) { return getPayment(core, c); });
}

} // namespace tw::server
