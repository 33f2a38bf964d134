#pragma once

// The members panel: each member with the fingerprint of every device, and the
// member actions (share history, change a role, remove, leave).

#include "ui/models/window_part_model.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace tw::ui {

class MemberListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MembersPanelModel")

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        HandleRole, // "@awa"
        AdminRole,
        DevicesRole,     // "PC de bureau · 1a2b 3c4d …", one per device, in order
        DeviceNamesRole, // the devices' names, as hover texts
        MeRole,
    };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setMembers(std::vector<net::Member> members, std::string me);
    [[nodiscard]] const net::Member* find(const std::string& userId) const;

private:
    std::vector<net::Member> m_members;
    std::string m_me;
};

class MembersPanelModel : public tw::ui::WindowPartModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tw::ui::MemberListModel* members READ members CONSTANT)
    Q_PROPERTY(QString success READ success NOTIFY successChanged)
    Q_PROPERTY(bool admin READ admin NOTIFY groupChanged)
    Q_PROPERTY(bool mayShareHistory READ mayShareHistory NOTIFY groupChanged)
    Q_PROPERTY(bool mayLeave READ mayLeave NOTIFY groupChanged)

public:
    explicit MembersPanelModel(QObject* parent = nullptr);

    [[nodiscard]] MemberListModel* members() { return &m_members; }
    [[nodiscard]] const QString& success() const { return m_success; }
    [[nodiscard]] bool admin() const;
    [[nodiscard]] bool mayShareHistory() const;
    [[nodiscard]] bool mayLeave() const;

    Q_INVOKABLE void shareHistory(const QString& userId);
    Q_INVOKABLE void toggleRole(const QString& userId);
    // Both run only once the user has answered OK to the confirmation.
    Q_INVOKABLE void remove(const QString& userId);
    Q_INVOKABLE void leave();
    Q_INVOKABLE QString removeQuestion(const QString& userId) const;

Q_SIGNALS:
    void successChanged();
    void groupChanged();

protected:
    void started() override;

private:
    void refresh();
    // Clears the error, runs the action, then the success text and the reloads.
    QCoro::Task<void> act(std::function<QCoro::Task<void>()> action, QString success);

    MemberListModel m_members;
    QString m_success;
};

} // namespace tw::ui
