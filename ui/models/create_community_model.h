/*
 * Holds the payment form for a new community and the last known state of its payment, from which
 * the status text and its kind are read. Edits of the form write the members directly and share
 * one change signal; the payment has its own, so typing does not make the screen read the status
 * again. A timer kept here sets the pace of the questions.
 */
#pragma once

// "Créer ma communauté": a one-time Mobile Money payment, then its status
// followed every few seconds until it succeeds or fails.

#include "net/records.h"
#include "ui/models/dialog_model.h"

#include <QTimer>

namespace tw::ui {

class CreateCommunityModel : public tw::ui::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString communityName MEMBER m_communityName NOTIFY formChanged)
    Q_PROPERTY(QString orgName MEMBER m_orgName NOTIFY formChanged)
    Q_PROPERTY(QString network MEMBER m_network NOTIFY formChanged)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY formChanged)
    Q_PROPERTY(QStringList networks READ networks CONSTANT)
    Q_PROPERTY(bool hasPayment READ hasPayment NOTIFY paymentChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY paymentChanged)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY paymentChanged)
    // Milliseconds between two questions about a pending payment.
    Q_PROPERTY(int pollInterval READ pollInterval WRITE setPollInterval NOTIFY formChanged)

public:
    explicit CreateCommunityModel(QObject* parent = nullptr);

    [[nodiscard]] static QStringList networks();
    [[nodiscard]] bool hasPayment() const { return m_payment.has_value(); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString statusKind() const; // "ok", "err" or "warn"
    // Static and given its payment, so a payment can be put into words without an open dialog.
    [[nodiscard]] static QString statusTextOf(const net::Payment& payment);
    [[nodiscard]] static QString statusKindOf(const net::Payment& payment);
    [[nodiscard]] int pollInterval() const { return m_poll.interval(); }
    // Setting the interval does not start a stopped timer; a running one goes on with the new
    // period.
    void setPollInterval(int ms) { m_poll.setInterval(ms); }

    Q_INVOKABLE void submit();

Q_SIGNALS:
    void formChanged();
    void paymentChanged();

private:
    QCoro::Task<void> pay();
    QCoro::Task<void> ask();
    void setPayment(net::Payment payment);

    QString m_communityName;
    QString m_orgName;
    QString m_network = QStringLiteral("MTN");
    QString m_phone;
    // Empty until there is a payment, which is what hasPayment() tells: check it before reading
    // the value.
    std::optional<net::Payment> m_payment;
    QTimer m_poll;
};

} // namespace tw::ui
