#pragma once

// The sidebar's list: each community's title row followed by its groups, in the
// order the server gives them, with the badges of the main window.

#include "net/records.h"

#include <QAbstractListModel>
#include <QQmlEngine>

#include <map>
#include <set>
#include <string>

namespace tw::ui {

class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MainModel")

public:
    enum Role {
        RowKindRole = Qt::UserRole + 1, // "community" or "group"
        CommunityIdRole,
        NameRole,
        PendingOrgsRole,
        GroupIdRole,
        KindLabelRole,
        BadgeRole,
        CurrentRole,
        MentionedRole, // an unread message names the user: "@" beside the badge
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setHome(const net::Home& home);
    void setUnread(const std::map<std::string, int>& unread);
    void setMentioned(const std::set<std::string>& groupIds);
    void setCurrent(const std::string& groupId);

private:
    struct Row {
        bool isGroup = false;
        std::string communityId;
        std::string name;
        std::int64_t pendingOrgs = 0;
        std::string groupId;
        std::string kind;
        std::int64_t pendingRequests = 0;
    };
    [[nodiscard]] int badgeOf(const Row& row) const;
    void refreshGroupRows(const QList<int>& roles);

    std::vector<Row> m_rows;
    std::map<std::string, int> m_unread;
    std::set<std::string> m_mentioned;
    std::string m_current;
};

} // namespace tw::ui
