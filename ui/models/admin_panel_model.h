#pragma once

// The group administration panel: pending join requests with accept and refuse,
// the group's invitation code, and who may share history.

#include "ui/models/window_part_model.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <functional>

namespace tw::ui {

class JoinRequestListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by AdminPanelModel")

public:
    enum Role { RequestIdRole = Qt::UserRole + 1, DisplayNameRole, DetailRole };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setRequests(std::vector<net::JoinRequest> requests);

private:
    std::vector<net::JoinRequest> m_requests;
};

class AdminPanelModel : public tw::ui::WindowPartModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tw::ui::JoinRequestListModel* requests READ requests CONSTANT)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY requestsChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString historyShare READ historyShare NOTIFY groupChanged)
    Q_PROPERTY(bool hasCodeSection READ hasCodeSection NOTIFY groupChanged)

public:
    explicit AdminPanelModel(QObject* parent = nullptr);

    [[nodiscard]] JoinRequestListModel* requests() { return &m_requests; }
    [[nodiscard]] int requestCount() const { return m_requests.rowCount(); }
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] QString historyShare() const;
    [[nodiscard]] bool hasCodeSection() const;

    Q_INVOKABLE void decide(const QString& requestId, bool approve);
    Q_INVOKABLE void generateCode();
    Q_INVOKABLE void setHistoryShare(const QString& value);
    Q_INVOKABLE void reloadRequests();

Q_SIGNALS:
    void requestsChanged();
    void codeChanged();
    void groupChanged();

protected:
    void started() override;

private:
    QCoro::Task<void> loadRequests();
    // A request of the panel: `onSuccess` with its answer while the panel lives, or
    // its failure in the panel's error while it still shows that group.
    template <typename Reply>
    QCoro::Task<void> request(net::api::Request<Reply> request,
                              std::function<void(const Reply&)> onSuccess) {
        auto self = alive();
        const std::string groupId = m_groupId;
        Outcome<Reply> outcome = co_await attempt(std::move(request));
        if (!self) {
            co_return;
        }
        if (outcome.reply) {
            onSuccess(*outcome.reply);
        } else if (groupId == m_groupId) {
            setError(outcome.failure); // no action clears it: it stays for this group
        }
    }
    void clearGroupTexts(); // the code and error shown for the group before

    JoinRequestListModel m_requests;
    QString m_code;
    std::string m_groupId;
    std::uint64_t m_load = 0;
};

} // namespace tw::ui
