/*
 * Gives QML a panel object that follows a main window and owns the list of join requests it
 * displays. The window and the panel can go away independently, so the panel only watches the
 * window, and a server request checks that the panel still exists before touching it. Requests run
 * through one coroutine template, which hands the answer to a callback or turns an exception into
 * the panel's error text. The id of the current group ties a late failure to the group it was
 * meant for.
 */
#pragma once

// The group administration panel: pending join requests with accept and refuse,
// the group's invitation code, and who may share history.

#include "ui/main_model.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <functional>

namespace tw::ui {

// One row per request. The rows are replaced as a whole through setRequests, so views see a single
// reset rather than separate insertions and removals.
class JoinRequestListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by AdminPanelModel")

public:
    // Starts above Qt::UserRole so that these values cannot collide with Qt's own roles.
    enum Role { RequestIdRole = Qt::UserRole + 1, DisplayNameRole, DetailRole };
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setRequests(std::vector<net::JoinRequest> requests);

private:
    std::vector<net::JoinRequest> m_requests;
};

class AdminPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tw::ui::MainModel* main READ main WRITE setMain NOTIFY mainChanged)
    Q_PROPERTY(tw::ui::JoinRequestListModel* requests READ requests CONSTANT)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY requestsChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString historyShare READ historyShare NOTIFY groupChanged)
    Q_PROPERTY(bool hasCodeSection READ hasCodeSection NOTIFY groupChanged)

public:
    explicit AdminPanelModel(QObject* parent = nullptr);

    [[nodiscard]] MainModel* main() const { return m_main; }
    void setMain(MainModel* main);
    // Points to a member, so it is valid as long as the panel. The pointer itself stays the same,
    // which is why the property is CONSTANT although the rows change.
    [[nodiscard]] JoinRequestListModel* requests() { return &m_requests; }
    // Computed from the list, so requestsChanged has to follow a change of the rows or bindings
    // keep the old number.
    [[nodiscard]] int requestCount() const { return m_requests.rowCount(); }
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] QString historyShare() const;
    [[nodiscard]] bool hasCodeSection() const;

    Q_INVOKABLE void decide(const QString& requestId, bool approve);
    Q_INVOKABLE void generateCode();
    Q_INVOKABLE void setHistoryShare(const QString& value);
    Q_INVOKABLE void reloadRequests();

    // Nothing to prepare: QML sets the properties between this call and componentComplete.
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void mainChanged();
    void requestsChanged();
    void codeChanged();
    void errorChanged();
    void groupChanged();

private:
    void start();
    QCoro::Task<void> loadRequests();
    // A request of the panel: `onSuccess` with its answer while the panel lives, or
    // its failure in the panel's error while it still shows that group.
    template <typename Reply>
    QCoro::Task<void> call(net::api::Request<Reply> request,
                           std::function<void(const Reply&)> onSuccess) {
        // The panel may be destroyed while the coroutine waits; after the wait no member may be
        // read before this pointer has been tested.
        QPointer<AdminPanelModel> self(this);
        // Remembers the group at the time of asking, because m_groupId may have moved on when the
        // answer comes.
        const std::string groupId = m_groupId;
        QString failure;
        try {
            const Reply answer = co_await m_main->app()->client()->call(std::move(request));
            if (self) {
                // Runs even if another group is now shown, so a callback whose result belongs to
                // one group must compare the ids itself. It sits inside the try, so an exception
                // it throws is reported like a failed request.
                onSuccess(answer);
            }
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // The order matters: `self` is tested before m_groupId is read, as the latter belongs to
        // the panel.
        if (!failure.isEmpty() && self && groupId == m_groupId) {
            fail(failure);
        }
    }
    void clearGroupTexts(); // the code and error shown for the group before
    void fail(const QString& error);

    // Watched, not owned: it turns null when the window is destroyed.
    QPointer<MainModel> m_main;
    JoinRequestListModel m_requests;
    QString m_code;
    QString m_error;
    std::string m_groupId;
    std::uint64_t m_load = 0;
    bool m_complete = false;
    bool m_started = false;
};

} // namespace tw::ui
