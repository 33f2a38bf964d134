/*
 * Fills the member list that QML shows for the open group and carries out the actions on its
 * members. MainModel holds the members; each membersChanged makes refresh() copy them into
 * MemberListModel together with the signed-in user's id. An action looks up what it needs, copies
 * it, and hands act() a coroutine with a success text. act() awaits the coroutine and then
 * publishes either the error or the success text. After a success it asks MainModel to reload, so
 * the list here is not edited directly.
 */
#include "ui/models/members_panel_model.h"

#include "crypto/fingerprint.h"
#include "p2p/sharing.h"

namespace tw::ui {

int MemberListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_members.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const net::Member& member = m_members[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UserIdRole:
        return QString::fromStdString(member.userId);
    case Qt::DisplayRole:
    case DisplayNameRole:
        return QString::fromStdString(member.displayName);
    case HandleRole:
        return QStringLiteral("@") + QString::fromStdString(member.username);
    case AdminRole:
        return member.role == "admin";
    case DevicesRole: {
        QStringList lines;
        for (const net::MemberDevice& device : member.devices) {
            lines << QString::fromStdString(device.name) + QStringLiteral(" · ") +
                         QString::fromStdString(crypto::fingerprint(device.signPk));
        }
        return lines;
    }
    case DeviceNamesRole: {
        QStringList names;
        for (const net::MemberDevice& device : member.devices) {
            names << QString::fromStdString(device.name);
        }
        return names;
    }
    case MeRole:
        return member.userId == m_me;
    default:
        return {};
    }
}

QHash<int, QByteArray> MemberListModel::roleNames() const {
    return {{UserIdRole, "userId"},   {DisplayNameRole, "displayName"},
            {HandleRole, "handle"},   {AdminRole, "isAdmin"},
            {DevicesRole, "devices"}, {DeviceNamesRole, "deviceNames"},
            {MeRole, "isMe"}};
}

// The reset covers both fields, because a new m_me changes what MeRole answers. Pointers from an
// earlier find() must not be used after this, since they point into the vector being replaced.
void MemberListModel::setMembers(std::vector<net::Member> members, std::string me) {
    beginResetModel();
    m_members = std::move(members);
    m_me = std::move(me);
    endResetModel();
}

const net::Member* MemberListModel::find(const std::string& userId) const {
    for (const net::Member& member : m_members) {
        if (member.userId == userId) {
            return &member;
        }
    }
    return nullptr;
}

MembersPanelModel::MembersPanelModel(QObject* parent)
    : WindowPartModel(parent)
    , m_members(this) {}

// The signals report later changes only, so the direct refresh() takes in members loaded before
// this point. openGroupChanged is passed straight on as groupChanged, which makes QML read admin,
// mayShareHistory and mayLeave again.
void MembersPanelModel::started() {
    connect(main(), &MainModel::membersChanged, this, &MembersPanelModel::refresh);
    connect(main(), &MainModel::openGroupChanged, this, &MembersPanelModel::groupChanged);
    refresh();
}

void MembersPanelModel::refresh() {
    net::ServerClient* server = client();
    // Without a session there is no own id for MeRole to compare with, so the list stays as it
    // was.
    if (!server || !server->session()) {
        return;
    }
    m_members.setMembers(main()->members(), server->session()->userId);
    Q_EMIT groupChanged();
}

bool MembersPanelModel::admin() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    return group && group->myRole == "admin";
}

bool MembersPanelModel::mayShareHistory() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    // With "admins", only an admin of the group may share. A value other than "all" and "admins"
    // allows nobody, and so does having no open group.
    return group && (group->historyShare == "all" || (group->historyShare == "admins" && admin()));
}

bool MembersPanelModel::mayLeave() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    return group && group->kind != "annonces";
}

// The action is taken by value so that it lives in this coroutine's frame. A lambda coroutine
// reads its captures from the closure object, so a reference to the caller's temporary would
// dangle after the first suspension.
QCoro::Task<void> MembersPanelModel::act(std::function<QCoro::Task<void>()> action,
                                         QString success) {
    QPointer<MembersPanelModel> self(this);
    QPointer<MainModel> mainModel(main());
    setError({});
    QString failure;
    try {
        co_await action();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The panel may have been destroyed during the wait, so members may be touched only after this
    // test.
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        setError(failure); // the success text stays as it was
        co_return;
    }
    m_success = std::move(success);
    Q_EMIT successChanged();
    if (mainModel) {
        mainModel->reloadMembers();
        mainModel->reloadHome();
    }
}

void MembersPanelModel::shareHistory(const QString& userId) {
    const net::Member* member = m_members.find(userId.toStdString());
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    if (!member || !group || !main()->app()->transfer()) {
        return;
    }
    net::ServerClient* server = client();
    p2p::PeerTransfer* transfer = main()->app()->transfer();
    // These are copies because member and group point into lists that a reload can replace while
    // the sharing is still waiting.
    std::string groupId = group->id;
    std::string memberId = member->userId;
    act(
        [server, transfer, groupId, memberId]() -> QCoro::Task<void> {
            p2p::Sharing sharing(*server, *transfer, nullptr);
            std::string g = groupId;
            std::string m = memberId;
            (void)co_await sharing.shareHistoryWith(std::move(g), std::move(m));
        },
        QString::fromStdString(p2p::historyOfferedText(member->displayName)));
}

void MembersPanelModel::toggleRole(const QString& userId) {
    const net::Member* member = m_members.find(userId.toStdString());
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    if (!member || !group) {
        return;
    }
    net::ServerClient* server = client();
    // An "admin" is sent "member", and a member with another role is sent "admin". The role comes
    // from the list as last refreshed, so a second press before the reload asks for the same role
    // again.
    net::api::Request<net::api::NoReply> request = net::api::setMemberRole(
        group->id, member->userId, member->role == "admin" ? "member" : "admin");
    act([server, request]() -> QCoro::Task<void> { (void)co_await server->call(request); },
        QStringLiteral("Rôle modifié."));
}

QString MembersPanelModel::removeQuestion(const QString& userId) const {
    const net::Member* member = m_members.find(userId.toStdString());
    return QStringLiteral("Retirer ") +
           (member ? QString::fromStdString(member->displayName) : QString()) +
           QStringLiteral(" du groupe ?");
}

void MembersPanelModel::remove(const QString& userId) {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    if (!group || !m_members.find(userId.toStdString())) {
        return;
    }
    net::ServerClient* server = client();
    net::api::Request<net::api::NoReply> request =
        net::api::removeMember(group->id, userId.toStdString());
    act([server, request]() -> QCoro::Task<void> { (void)co_await server->call(request); },
        QStringLiteral("Membre retiré."));
}

void MembersPanelModel::leave() {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    net::ServerClient* server = client();
    if (!group || !server || !server->session()) {
        return;
    }
    // Leaving is the same server call as removing a member, made with the user's own id.
    net::api::Request<net::api::NoReply> request =
        net::api::removeMember(group->id, server->session()->userId);
    act([server, request]() -> QCoro::Task<void> { (void)co_await server->call(request); },
        QStringLiteral("Tu as quitté le groupe."));
}

} // namespace tw::ui
