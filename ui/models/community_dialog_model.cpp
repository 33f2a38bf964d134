/*
 * Runs the actions of one community's dialog and keeps its rights and waiting companies current. A
 * new group, a code and a decision on a company all go through act(), whose success path ends in
 * changed(): the text is shown, then the waiting companies and the home are loaded again.
 * MainModel::homeChanged has the rights read again and starts another load of the companies. The
 * rights are checked against m_communityId, which started() sets.
 */
#include "ui/models/community_dialog_model.h"

namespace tw::ui {

void CommunityDialogModel::started() {
    if (const net::Community* community = main()->managedCommunity()) {
        m_communityId = community->id;
    }
    // Each overview brings the community's latest version while the dialog is open.
    connect(main(), &MainModel::homeChanged, this, [this] {
        Q_EMIT communityChanged();
        loadPending();
    });
    // mayInvite() and admin() compare with m_communityId: a binding that read them before it was
    // set must read them again, and loadPending() could not pass its admin() test earlier.
    Q_EMIT communityChanged();
    loadPending();
}

// False as well when the main model has moved on to another community than the one this dialog
// opened for.
bool CommunityDialogModel::mayInvite() const {
    const net::Community* community = main() ? main()->managedCommunity() : nullptr;
    return community && community->id == m_communityId && community->mayInviteCompanies();
}

bool CommunityDialogModel::admin() const {
    const net::Community* community = main() ? main()->managedCommunity() : nullptr;
    return community && community->id == m_communityId && community->isAdmin;
}

QVariantList CommunityDialogModel::pending() const {
    QVariantList list;
    for (const net::PendingOrg& org : m_pending) {
        // Both values go into one arg() call, so a display name that itself contains "%2" is left
        // as typed.
        QString detail = QStringLiteral("par %1 (@%2)")
                             .arg(QString::fromStdString(org.requester.displayName),
                                  QString::fromStdString(org.requester.username));
        if (org.invitedBy && !org.invitedBy->empty()) {
            detail += QStringLiteral(" · invitée par ") + QString::fromStdString(*org.invitedBy);
        }
        list.push_back(QVariantMap{{QStringLiteral("orgId"), QString::fromStdString(org.id)},
                                   {QStringLiteral("name"), QString::fromStdString(org.name)},
                                   {QStringLiteral("detail"), detail}});
    }
    return list;
}

QCoro::Task<void> CommunityDialogModel::loadPending() {
    if (!admin()) {
        co_return; // only a community admin sees the companies waiting
    }
    auto self = alive();
    const std::uint64_t load = ++m_load;
    std::optional<std::vector<net::PendingOrg>> pending =
        co_await call(net::api::pendingOrgs(m_communityId));
    // `self` is tested first because m_load is a member. With loads 1 and 2 under way m_load is 2,
    // so answer 1 is dropped even if it comes last. A failed load keeps the list shown before.
    if (!self || !pending || load != m_load) {
        co_return;
    }
    m_pending = std::move(*pending);
    Q_EMIT pendingChanged();
}

void CommunityDialogModel::changed(const QString& success) {
    setSuccess(success);
    loadPending();
    if (main()) {
        main()->reloadHome();
    }
}

void CommunityDialogModel::createGroup() {
    const QString name = m_groupName;
    const QString problem =
        lengthProblem(name, 2, QStringLiteral("Indique le nom du groupe."),
                      QStringLiteral("Le nom du groupe compte au moins 2 caractères."));
    if (!setInvalid(problem.isEmpty() ? QString() : QStringLiteral("groupName"), problem)) {
        return;
    }
    m_groupName.clear(); // emptied at once, without waiting for the answer
    // Writing the member directly bypasses the property, so the signal must be sent by hand.
    Q_EMIT groupNameChanged();
    create(name);
}

QCoro::Task<void> CommunityDialogModel::create(QString name) {
    (void)co_await act(net::api::createGroup(m_communityId, name.toStdString()),
                       QStringLiteral("Groupe « %1 » créé : tu en es l'admin.").arg(name));
}

void CommunityDialogModel::generateCode() {
    invite();
}

QCoro::Task<void> CommunityDialogModel::invite() {
    auto self = alive();
    const std::optional<net::IssuedCode> issued =
        co_await act(net::api::newOrgInvite(m_communityId),
                     QStringLiteral("Code créé (valable 7 jours, usage unique)."));
    // After a failure the code issued before stays on show.
    if (!self || !issued) {
        co_return;
    }
    m_code = QString::fromStdString(issued->code);
    Q_EMIT codeChanged();
}

// The name is copied now, because changed() reloads m_pending after the decision and the company
// may be gone from it. The dropped task keeps running by itself.
void CommunityDialogModel::decide(const QString& orgId, bool approve) {
    QString name;
    for (const net::PendingOrg& org : m_pending) {
        if (org.id == orgId.toStdString()) {
            name = QString::fromStdString(org.name);
        }
    }
    const QString success =
        approve ? QStringLiteral("%1 validée.").arg(name) : QStringLiteral("%1 refusée.").arg(name);
    (void)act(net::api::decideOrg(orgId.toStdString(), approve), success);
}

} // namespace tw::ui
