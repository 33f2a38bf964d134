// A sandbox Mobile Money provider: a payment is pending for the configured delay,
// then succeeds (creating the community) or, for numbers ending in 99, fails.

#include "server/ids.h"
#include "server/routes.h"
#include "server/validation.h"

#include <QTimer>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tw::server {

namespace {

Json paymentJson(SQLite::Statement& row) {
    Json payment{{"id", row.getColumn(0).getString()},
                 {"status", row.getColumn(1).getString()},
                 {"amountXof", row.getColumn(2).getInt64()},
                 {"phone", row.getColumn(3).getString()},
                 {"communityName", row.getColumn(4).getString()}};
    if (!row.getColumn(5).isNull()) {
        payment["failureReason"] = row.getColumn(5).getString();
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

// Settles one payment once its delay has passed; safe to call again.
void settle(ServerCore& core, const std::string& paymentId) {
    SQLite::Transaction transaction(core.db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement select(core.db(),
                             "SELECT user_id, community_name, org_name, phone FROM"
                             " payments WHERE id = ? AND status = 'pending' AND due_at <= ?");
    select.bind(1, paymentId);
    select.bind(2, core.now());
    if (!select.executeStep()) {
        return;
    }
    const std::string userId = select.getColumn(0).getString();
    const std::string communityName = select.getColumn(1).getString();
    const std::string orgName = select.getColumn(2).getString();
    const std::string phone = select.getColumn(3).getString();
    select.reset();

    SQLite::Statement update(core.db(),
                             "UPDATE payments SET status = ?, failure_reason = ? WHERE id = ?");
    if (digitsOf(phone).ends_with("99")) {
        update.bind(1, "failed");
        update.bind(2, "solde insuffisant (paiement simulé)");
    } else {
        update.bind(1, "successful");
        update.bind(2);
        const std::string communityId = core.createCommunity(communityName, "paid", userId);
        const std::string orgId = newId("org");
        SQLite::Statement org(core.db(),
                              "INSERT INTO orgs VALUES (?, ?, ?, ?, NULL, 'pending', ?)");
        org.bind(1, orgId);
        org.bind(2, communityId);
        org.bind(3, orgName);
        org.bind(4, userId);
        org.bind(5, core.now());
        org.exec();
        core.approveOrg(orgId);
    }
    update.bind(3, paymentId);
    update.exec();
    transaction.commit();
    core.hub().notifyUsers({userId}, "home");
}

void schedule(ServerCore& core, const std::string& paymentId, int delayMs) {
    // The hub lives as long as the core: a timer left at shutdown never fires.
    QTimer::singleShot(std::max(0, delayMs), &core.hub(),
                       [&core, paymentId] { settle(core, paymentId); });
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
    SQLite::Statement insert(
        core.db(), "INSERT INTO payments VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', NULL, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, call.me().userId);
    insert.bind(3, communityName);
    insert.bind(4, orgName);
    insert.bind(5, network);
    insert.bind(6, phone);
    insert.bind(7, static_cast<int64_t>(core.config().communityPriceXof));
    insert.bind(8, core.now());
    insert.bind(9, isoTime(due));
    insert.exec();
    schedule(core, id, core.config().paymentDelayMs);

    SQLite::Statement select(core.db(), kSelectPayment);
    select.bind(1, id);
    select.bind(2, call.me().userId);
    select.executeStep();
    return Reply::json(paymentJson(select), 201);
}

Reply getPayment(ServerCore& core, const Call& call) {
    SQLite::Statement owner(core.db(), "SELECT 1 FROM payments WHERE id = ? AND user_id = ?");
    owner.bind(1, call.params[0]);
    owner.bind(2, call.me().userId);
    if (!owner.executeStep()) {
        fail(404, "NOT_FOUND", "Paiement introuvable.");
    }
    owner.reset();
    settle(core, call.params[0]); // a payment whose delay has passed settles on its first look
    SQLite::Statement select(core.db(), kSelectPayment);
    select.bind(1, call.params[0]);
    select.bind(2, call.me().userId);
    if (!select.executeStep()) {
        fail(404, "NOT_FOUND", "Paiement introuvable.");
    }
    return Reply::json(paymentJson(select));
}

} // namespace

void resumePendingPayments(ServerCore& core) {
    SQLite::Statement select(core.db(), "SELECT id, due_at FROM payments WHERE status = 'pending'");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (select.executeStep()) {
        const QDateTime due = parseIsoTime(select.getColumn(1).getString());
        schedule(core, select.getColumn(0).getString(), static_cast<int>(now.msecsTo(due)));
    }
}

void addPaymentRoutes(Router& router, ServerCore& core) {
    router.add("POST", "/v1/payments/community", Access::SignedIn,
               [&core](Call& c) { return createPayment(core, c); });
    router.add("GET", "/v1/payments/{}", Access::SignedIn,
               [&core](Call& c) { return getPayment(core, c); });
}

} // namespace tw::server
