/*
 * Checks the code typed, sends the request that its kind calls for, and turns the answer into one
 * result sentence. submit() does the checks that need no server and stops at the first faulty
 * field; send() then waits for the server and has the main window reload its overview.
 */
#include "ui/models/join_dialog_model.h"

#include "net/identifiers.h"

namespace tw::ui {

void JoinDialogModel::setCode(const QString& code) {
    if (m_code != code) {
        m_code = code;
        Q_EMIT formChanged();
    }
}

bool JoinDialogModel::isCompanyCode(const QString& code) {
    return net::isCompanyCode(code.toStdString());
}

void JoinDialogModel::submit() {
    // Once a result is shown, the same dialog sends nothing more.
    if (busy() || !m_result.isEmpty()) {
        return;
    }
    if (m_code.trimmed().isEmpty()) {
        setInvalid(QStringLiteral("code"), QStringLiteral("Indique le code reçu."));
        return;
    }
    // Only a company code needs the company's name: "A" is refused as too short, while a group
    // code skips this check.
    if (companyCode()) {
        const QString problem =
            lengthProblem(m_orgName, 2, QStringLiteral("Indique le nom de ton entreprise."),
                          QStringLiteral("Le nom de l'entreprise compte au moins 2 caractères."));
        if (!problem.isEmpty()) {
            setInvalid(QStringLiteral("orgName"), problem);
            return;
        }
    }
    setInvalid();
    send();
}

QCoro::Task<void> JoinDialogModel::send() {
    auto self = alive();
    setError({});
    const bool company = companyCode();
    const std::string code = m_code.toStdString();
    if (company) {
        const auto sent = co_await call(net::api::redeemOrgInvite(code, m_orgName.toStdString()));
        // The dialog may be gone after the wait, so self is tested before any member is touched.
        if (!self || !sent) {
            co_return; // the form stays filled beside the error
        }
        m_result = QStringLiteral("Demande envoyée : un admin de la communauté va valider ton "
                                  "entreprise. Ton groupe d'entreprise sera alors créé.");
    } else {
        const std::optional<net::JoinSent> sent = co_await call(net::api::join(code));
        if (!self || !sent) {
            co_return;
        }
        m_result = QStringLiteral("Demande envoyée au groupe « %1 » : un admin doit la valider.")
                       .arg(QString::fromStdString(sent->groupName));
    }
    Q_EMIT resultChanged();
    // The dialog also works without a main window; there is then no overview to reload.
    if (main()) {
        main()->reloadHome(); // the request shows under "Mes demandes"
    }
}

} // namespace tw::ui
