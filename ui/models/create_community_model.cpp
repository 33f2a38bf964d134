/*
 * Checks the form for a new community, starts its Mobile Money purchase and follows the payment
 * until it is no longer pending. submit() leads to pay(), and its answer is stored by
 * setPayment(), which starts m_poll while the status is "pending". Each tick runs ask(), whose
 * answer goes through setPayment() again. The status text and kind are derived from m_payment, and
 * while it is set submit() starts no second purchase.
 */
#include "ui/models/create_community_model.h"

namespace tw::ui {

CreateCommunityModel::CreateCommunityModel(QObject* parent)
    : DialogModel(parent) {
    // Every answer restarts the wait; a failed question is simply asked again.
    m_poll.setInterval(4000);
    // The timer repeats by itself. A question asked at 4 s and answered "pending" at 5 s puts the
    // next one at 9 s; without an answer the next tick comes at 8 s.
    connect(&m_poll, &QTimer::timeout, this, [this] { ask(); });
}

QStringList CreateCommunityModel::networks() {
    return {QStringLiteral("MTN"), QStringLiteral("MOOV"), QStringLiteral("CELTIIS")};
}

QString CreateCommunityModel::statusText() const {
    return m_payment ? statusTextOf(*m_payment) : QString();
}

QString CreateCommunityModel::statusKind() const {
    return m_payment ? statusKindOf(*m_payment) : QString();
}

QString CreateCommunityModel::statusTextOf(const net::Payment& payment) {
    if (payment.status == "successful") {
        return QStringLiteral("Paiement confirmé : la communauté « %1 » est créée.")
            .arg(QString::fromStdString(payment.communityName));
    }
    if (payment.status == "failed") {
        // A missing reason and an empty one read the same, so the text never ends in empty
        // brackets.
        const std::string reason = payment.failureReason.value_or(std::string());
        return reason.empty() ? QStringLiteral("Paiement non abouti.")
                              : QStringLiteral("Paiement non abouti (%1).")
                                    .arg(QString::fromStdString(reason));
    }
    return QStringLiteral("Valide le paiement de %1 FCFA sur ton téléphone (%2)…")
        .arg(payment.amountXof)
        .arg(QString::fromStdString(payment.phone));
}

QString CreateCommunityModel::statusKindOf(const net::Payment& payment) {
    if (payment.status == "successful") {
        return QStringLiteral("ok");
    }
    return payment.status == "failed" ? QStringLiteral("err") : QStringLiteral("warn");
}

void CreateCommunityModel::submit() {
    // busy() covers the time before the purchase is answered, when m_payment is still empty;
    // m_payment covers the time after.
    if (busy() || m_payment || !main() || !main()->paymentsEnabled()) {
        return; // a closed payment desk sends nothing
    }
    const QString community =
        lengthProblem(m_communityName, 2, QStringLiteral("Indique le nom de la communauté."),
                      QStringLiteral("Le nom de la communauté compte au moins 2 caractères."));
    const QString org =
        lengthProblem(m_orgName, 2, QStringLiteral("Indique le nom de ton entreprise."),
                      QStringLiteral("Le nom de l'entreprise compte au moins 2 caractères."));
    // Only the first problem is shown, in the order of the tests: a community named "A" with no
    // company name marks "communityName" alone.
    if (!community.isEmpty()) {
        setInvalid(QStringLiteral("communityName"), community);
    } else if (!org.isEmpty()) {
        setInvalid(QStringLiteral("orgName"), org);
    } else if (m_phone.trimmed().isEmpty()) {
        setInvalid(QStringLiteral("phone"), QStringLiteral("Indique ton numéro Mobile Money."));
    } else if (setInvalid()) {
        pay();
    }
}

QCoro::Task<void> CreateCommunityModel::pay() {
    auto self = alive();
    setError({});
    const net::api::CommunityPurchase purchase{m_communityName.toStdString(),
                                               m_orgName.toStdString(), m_network.toStdString(),
                                               m_phone.toStdString()};
    std::optional<net::Payment> payment = co_await call(net::api::buyCommunity(purchase));
    // After a failure m_payment stays empty, so the form can be submitted again.
    if (self && payment) {
        setPayment(std::move(*payment));
    }
}

QCoro::Task<void> CreateCommunityModel::ask() {
    if (!m_payment || m_payment->status != "pending") {
        m_poll.stop();
        co_return;
    }
    auto self = alive();
    // Copied because m_payment may be replaced during the wait; the answer is compared with it
    // afterwards.
    const std::string id = m_payment->id;
    // A failed or unreadable answer is a failed question, asked again at the next tick.
    const bool quiet = true;
    std::optional<net::Payment> payment = co_await call(net::api::payment(id), quiet);
    // An answer that comes after the outcome, or for another payment, changes nothing.
    if (!self || !payment || !m_payment || m_payment->id != id || m_payment->status != "pending") {
        co_return;
    }
    // Questions can overlap when answers are slow. If the second one brought "successful", a late
    // "pending" from the first was dropped above; stored, it would undo the outcome and start the
    // timer again.
    setPayment(std::move(*payment));
}

void CreateCommunityModel::setPayment(net::Payment payment) {
    // Read before the move on the next line leaves `payment` without a dependable status.
    const bool succeeded = payment.status == "successful";
    m_payment = std::move(payment);
    Q_EMIT paymentChanged();
    if (m_payment->status == "pending") {
        m_poll.start(); // restarts the wait from this answer
        return;
    }
    m_poll.stop();
    // Reached once per payment, since ask() drops the answers that follow an outcome.
    if (succeeded && main()) {
        main()->reloadHome(); // the new community shows in the sidebar
    }
}

} // namespace tw::ui
