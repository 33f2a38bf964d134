// A sandbox Mobile Money provider: a payment is pending for the configured delay,
// then succeeds (creating the community) or, for numbers ending in 99, fails.

#include "server/ids.h"
#include "server/logging.h"
#include "server/routes.h"
#include "server/validation.h"

#include <QLoggingCategory>
#include <QTimer>

namespace tw::server {

namespace routes = protocol::routes;

namespace {

Json paymentJson(const sql::Rows& row) {
    Json payment{{"id", row.text(0)},
                 {"status", row.text(1)},
                 {"amountXof", row.integer(2)},
                 {"phone", row.text(3)},
                 {"communityName", row.text(4)}};
    if (!row.isNull(5)) {
        payment["failureReason"] = row.text(5);
    }
    return payment;
}

constexpr const char* kSelectPayment =
    "SELECT id, status, amount_xof, phone, community_name, failure_reason FROM payments"
    " WHERE id = ? AND user_id = ?";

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
    sql::Transaction transaction(core.db());
    sql::Rows payment = core.db().query("SELECT user_id, community_name, org_name, phone FROM"
                                        " payments WHERE id = ? AND status = 'pending' AND"
                                        " due_at <= ?",
                                        {paymentId, core.now()});
    if (!payment.next()) {
        return;
    }
    const std::string userId = payment.text(0);
    const std::string communityName = payment.text(1);
    const std::string orgName = payment.text(2);
    const bool refused = digitsOf(payment.text(3)).ends_with("99");
    const std::optional<std::string> reason =
        refused ? std::optional<std::string>("solde insuffisant (paiement simulé)") : std::nullopt;
    if (core.db().execute("UPDATE payments SET status = ?, failure_reason = ? WHERE id = ? AND"
                          " status = 'pending'",
                          {refused ? "failed" : "successful", reason, paymentId}) != 1) {
        return;
    }
    if (!refused) {
        const std::string communityId = core.createCommunity(communityName, "paid", userId);
        const std::string orgId = newId("org");
        core.db().execute("INSERT INTO orgs VALUES (?, ?, ?, ?, NULL, 'pending', ?)",
                          {orgId, communityId, orgName, userId, core.now()});
        core.approveOrg(orgId);
    }
    transaction.commit();
    core.hub().notifyUsers({userId}, "home");
}

void schedule(ServerCore& core, const std::string& paymentId, int delayMs) {
    // The hub lives as long as the core: a timer left at shutdown never fires.
    QTimer::singleShot(std::max(0, delayMs), &core.hub(), [&core, paymentId] {
        try {
            settle(core, paymentId);
        } catch (const std::exception& e) {
            // Still pending: the payer's next look settles it.
            qCWarning(lcServer, "payment %s not settled: %s", paymentId.c_str(), e.what());
        }
    });
}

Reply createPayment(ServerCore& core, const Call& call) {
    const std::string communityName = requireName(
        call, "communityName", 2, 80, "Le nom de la communauté doit faire au moins 2 caractères.");
    const std::string orgName = requireName(
        call, "orgName", 2, 80, "Le nom de l'entreprise doit faire au moins 2 caractères.");
    const std::string network = bodyString(call, "network");
    if (network != "MTN" && network != "MOOV" && network != "CELTIIS") {
        fail(400, "INVALID_FIELD", "Réseau Mobile Money inconnu : MTN, MOOV ou CELTIIS.");
    }
    const std::string phone = trimmed(bodyString(call, "phone"));
    const std::size_t digits = digitsOf(phone).size();
    if (digits < 8 || digits > 15 ||
        phone.find_first_not_of("0123456789 +-.") != std::string::npos) {
        fail(400, "INVALID_FIELD", "Numéro Mobile Money invalide.");
    }
    const std::string id = newId("pay");
    const QDateTime due = QDateTime::currentDateTimeUtc().addMSecs(core.config().paymentDelayMs);
    core.db().execute("INSERT INTO payments VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', NULL, ?, ?)",
                      {id, call.me().userId, communityName, orgName, network, phone,
                       core.config().communityPriceXof, core.now(), isoTime(due)});
    schedule(core, id, core.config().paymentDelayMs);

    sql::Rows payment = core.db().query(kSelectPayment, {id, call.me().userId});
    payment.next();
    return Reply::json(paymentJson(payment), 201);
}

Reply getPayment(ServerCore& core, const Call& call) {
    if (!core.db()
             .query("SELECT 1 FROM payments WHERE id = ? AND user_id = ?",
                    {call.params[0], call.me().userId})
             .next()) {
        fail(404, "NOT_FOUND", "Paiement introuvable.");
    }
    settle(core, call.params[0]); // a payment whose delay has passed settles on its first look
    sql::Rows payment = core.db().query(kSelectPayment, {call.params[0], call.me().userId});
    if (!payment.next()) {
        fail(404, "NOT_FOUND", "Paiement introuvable.");
    }
    return Reply::json(paymentJson(payment));
}

} // namespace

void resumePendingPayments(ServerCore& core) {
    sql::Rows payment = core.db().query("SELECT id, due_at FROM payments WHERE status = 'pending'");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (payment.next()) {
        const QDateTime due = parseIsoTime(payment.text(1));
        schedule(core, payment.text(0), static_cast<int>(now.msecsTo(due)));
    }
}

void addPaymentRoutes(Router& router, ServerCore& core) {
    router.add(routes::kBuyCommunity, Access::SignedIn,
               [&core](Call& c) { return createPayment(core, c); });
    router.add(routes::kPayment, Access::SignedIn,
               [&core](Call& c) { return getPayment(core, c); });
}

} // namespace tw::server
