/*
 * Flattens the communities and their groups into one list of rows for the view, and lays unread
 * counts, mentions and the current group over it. These three are stored apart from the rows,
 * keyed by group id, and data() joins them at read time. They therefore survive a setHome() and
 * may be set before the groups they name have rows.
 */
#include "ui/models/sidebar_model.h"

#include "ui/format.h"

namespace tw::ui {

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Adds pending requests to unread messages: 2 requests and 3 unread give 5. A group missing from
// the map counts as 0 unread.
int SidebarModel::badgeOf(const Row& row) const {
    const auto unread = m_unread.find(row.groupId);
    return static_cast<int>(row.pendingRequests) + (unread == m_unread.end() ? 0 : unread->second);
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    // Must precede the cast below, which would turn a row of -1 into a huge subscript.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case RowKindRole:
        return row.isGroup ? QStringLiteral("group") : QStringLiteral("community");
    case CommunityIdRole:
        return QString::fromStdString(row.communityId);
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(row.name);
    case PendingOrgsRole:
        return static_cast<int>(row.pendingOrgs);
    case GroupIdRole:
        return QString::fromStdString(row.groupId);
    case KindLabelRole:
        return row.isGroup ? kindLabel(row.kind) : QString();
    case BadgeRole:
        return row.isGroup ? badgeOf(row) : static_cast<int>(row.pendingOrgs);
    case CurrentRole:
        // Community rows have an empty groupId, so without the isGroup test they would all match
        // while no group is current.
        return row.isGroup && row.groupId == m_current;
    case MentionedRole:
        return row.isGroup && m_mentioned.count(row.groupId) != 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    return {{RowKindRole, "rowKind"},    {CommunityIdRole, "communityId"},
            {NameRole, "name"},          {PendingOrgsRole, "pendingOrgs"},
            {GroupIdRole, "groupId"},    {KindLabelRole, "kindLabel"},
            {BadgeRole, "badge"},        {CurrentRole, "current"},
            {MentionedRole, "mentioned"}};
}

void SidebarModel::setHome(const net::Home& home) {
    std::vector<Row> rows;
    for (const net::Community& community : home.communities) {
        rows.push_back(Row{false, community.id, community.name, community.pendingOrgs, {}, {}, 0});
        for (const net::Group& group : community.groups) {
            rows.push_back(Row{true, community.id, group.name, 0, group.id, group.kind,
                               group.pendingRequests});
        }
    }
    // The overview is small and comes whole: one reset is the honest change.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Signals row by row because community rows, which these roles don't affect, sit between the
// groups.
void SidebarModel::refreshGroupRows(const QList<int>& roles) {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].isGroup) {
            const QModelIndex at = index(static_cast<int>(i));
            Q_EMIT dataChanged(at, at, roles);
        }
    }
}

void SidebarModel::setMentioned(const std::set<std::string>& groupIds) {
    if (groupIds != m_mentioned) {
        // Stored before the signal, since views may call data() while handling it.
        m_mentioned = groupIds;
        refreshGroupRows({MentionedRole});
    }
}

void SidebarModel::setUnread(const std::map<std::string, int>& unread) {
    if (unread != m_unread) {
        m_unread = unread;
        refreshGroupRows({BadgeRole});
    }
}

void SidebarModel::setCurrent(const std::string& groupId) {
    if (groupId != m_current) {
        m_current = groupId;
        refreshGroupRows({CurrentRole});
    }
}

} // namespace tw::ui
