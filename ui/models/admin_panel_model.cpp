/*
 * Keeps the panel in step with the window's open group and with the server. Once started, it
 * reloads the join requests on each change event and whenever the group id changes. Actions go out
 * through request(), and their success callbacks reload the requests or the home, or store the new
 * code. Since answers may arrive late, they are matched against the group id, and loads also
 * against a counter, before they reach the display.
 */
#include "ui/models/admin_panel_model.h"

namespace tw::ui {

int JoinRequestListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_requests.size());
}

QVariant JoinRequestListModel::data(const QModelIndex& index, int role) const {
    // Rejects foreign, out-of-range and nested indexes, so the row can be used below without
    // another bounds check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const net::JoinRequest& request = m_requests[static_cast<std::size_t>(index.row())];
    switch (role) {
    case RequestIdRole:
        return QString::fromStdString(request.id);
    case Qt::DisplayRole:
    case DisplayNameRole:
        return QString::fromStdString(request.user.displayName);
    case DetailRole: {
        QString detail = QStringLiteral("@") + QString::fromStdString(request.user.username);
        // The organisations are optional, and an empty text counts as none, so the separator never
        // hangs at the end.
        if (request.user.orgs && !request.user.orgs->empty()) {
            detail += QStringLiteral(" · ") + QString::fromStdString(*request.user.orgs);
        }
        return detail;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> JoinRequestListModel::roleNames() const {
    return {{RequestIdRole, "requestId"}, {DisplayNameRole, "displayName"}, {DetailRole, "detail"}};
}

void JoinRequestListModel::setRequests(std::vector<net::JoinRequest> requests) {
    // The swap has to happen between the two reset calls, so that views drop their old indexes
    // before the rows change.
    beginResetModel();
    m_requests = std::move(requests);
    endResetModel();
}

AdminPanelModel::AdminPanelModel(QObject* parent)
    : WindowPartModel(parent)
    , m_requests(this) {}

// Both subscriptions are made before the first load, which needs the group id set just ahead of
// it.
void AdminPanelModel::started() {
    Q_EMIT groupChanged();
    // Every "changed", whatever its scope or group, may concern the requests.
    client()->on(this, [this](const net::ClientEvent& event) {
        if (std::holds_alternative<net::ChangedEvent>(event)) {
            loadRequests();
        }
    });
    connect(main(), &MainModel::openGroupChanged, this, [this] {
        // Sent even when the id is the same, because the group's sharing setting may have changed;
        // the code and error are dropped only for a different group.
        Q_EMIT groupChanged();
        const std::string groupId = main()->openGroupId().toStdString();
        if (groupId != m_groupId) {
            // Another group's code under this group's title would be handed out by mistake.
            m_groupId = groupId;
            // Comes after the id has been updated, and so does the load, which reads m_groupId.
            clearGroupTexts();
            loadRequests();
        }
    });
    m_groupId = main()->openGroupId().toStdString();
    loadRequests();
}

QString AdminPanelModel::historyShare() const {
    // Looked up in the window at each call and not stored, so the value follows the window's data;
    // without an open group the text is empty.
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    return group ? QString::fromStdString(group->historyShare) : QString();
}

bool AdminPanelModel::hasCodeSection() const {
    const net::Group* group = main() ? main()->openGroup() : nullptr;
    // Announcement groups have no code section, nor does the panel while no group is open.
    return group && group->kind != "annonces";
}

void AdminPanelModel::clearGroupTexts() {
    if (!m_code.isEmpty()) {
        m_code.clear();
        Q_EMIT codeChanged();
    }
    setError({});
}

void AdminPanelModel::reloadRequests() {
    loadRequests();
}

QCoro::Task<void> AdminPanelModel::loadRequests() {
    if (!client() || m_groupId.empty()) {
        co_return;
    }
    auto self = alive();
    // Numbers the loads so that only the newest may fill the list: if loads 4 and 5 overlap and
    // the answer to 4 comes last, 4 no longer equals m_load and is dropped.
    const std::uint64_t load = ++m_load;
    const std::string groupId = m_groupId;
    Outcome<std::vector<net::JoinRequest>> outcome =
        co_await attempt(net::api::joinRequests(groupId));
    // `self` comes first because the other two tests read members of the panel.
    if (!self || load != m_load || groupId != m_groupId) {
        co_return; // a later load, or another group, has the last word
    }
    if (outcome.reply) {
        m_requests.setRequests(std::move(*outcome.reply));
        Q_EMIT requestsChanged();
    } else {
        setError(outcome.failure);
    }
}

void AdminPanelModel::decide(const QString& requestId, bool approve) {
    if (!client()) {
        return;
    }
    // The window has its own lifetime: request() vouches for the panel before the callback runs,
    // but not for the window.
    QPointer<MainModel> mainModel(main());
    request<net::api::NoReply>(net::api::decideJoinRequest(requestId.toStdString(), approve),
                               [this, mainModel](const net::api::NoReply&) {
                                   // Reloaded only after the server has accepted the decision; a
                                   // failure leaves the rows as they are and shows the error.
                                   loadRequests();
                                   if (mainModel) {
                                       mainModel->reloadHome(); // the badges follow
                                   }
                               });
}

void AdminPanelModel::generateCode() {
    if (!client() || m_groupId.empty()) {
        return;
    }
    request<net::IssuedCode>(net::api::newGroupCode(m_groupId),
                             [this, groupId = m_groupId](const net::IssuedCode& issued) {
                                 // The user may have switched groups during the wait; the code is
                                 // then discarded instead of appearing under the wrong group.
                                 if (groupId == m_groupId) {
                                     m_code = QString::fromStdString(issued.code);
                                     Q_EMIT codeChanged();
                                 }
                             });
}

void AdminPanelModel::setHistoryShare(const QString& value) {
    // Choosing the value already stored sends nothing.
    if (!client() || m_groupId.empty() || value == historyShare()) {
        return;
    }
    QPointer<MainModel> mainModel(main());
    request<net::api::NoReply>(net::api::setHistoryShare(m_groupId, value.toStdString()),
                               [mainModel](const net::api::NoReply&) {
                                   if (mainModel) {
                                       mainModel->reloadHome();
                                   }
                               });
    Q_EMIT groupChanged(); // the list shows the stored value until the home reload
}

} // namespace tw::ui
