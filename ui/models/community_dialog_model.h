#pragma once

// The dialog of one community: a new group, a company invitation code, and the
// companies waiting to enter for its admins.

#include "net/records.h"
#include "ui/models/dialog_model.h"

#include <QVariantList>

namespace tw::ui {

class CommunityDialogModel : public tw::ui::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupName MEMBER m_groupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(bool mayInvite READ mayInvite NOTIFY communityChanged)
    Q_PROPERTY(bool admin READ admin NOTIFY communityChanged)
    // One map per company: orgId, name, detail ("par Awa (@awa) · invitée par …").
    Q_PROPERTY(QVariantList pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingChanged)

public:
    using DialogModel::DialogModel;

    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] bool mayInvite() const;
    [[nodiscard]] bool admin() const;
    [[nodiscard]] QVariantList pending() const;
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_pending.size()); }

    Q_INVOKABLE void createGroup();
    Q_INVOKABLE void generateCode();
    Q_INVOKABLE void decide(const QString& orgId, bool approve);

Q_SIGNALS:
    void groupNameChanged();
    void codeChanged();
    void communityChanged();
    void pendingChanged();

protected:
    void started() override;

private:
    QCoro::Task<void> loadPending();
    // Clears the error, runs the request, and on success shows `success`,
    // reloads the companies and the home; gives the answer.
    // A change of the community: on success its text, the companies waiting and
    // the home again; the answer, or nothing after a failure or once closed.
    template <typename Reply>
    QCoro::Task<std::optional<Reply>> act(net::api::Request<Reply> request, QString success) {
        auto self = alive();
        setError({});
        std::optional<Reply> answer = co_await call(std::move(request));
        if (!self || !answer) {
            co_return std::nullopt;
        }
        changed(success);
        co_return answer;
    }
    void changed(const QString& success);
    QCoro::Task<void> create(QString name);
    QCoro::Task<void> invite();

    std::string m_communityId; // fixed at opening: the dialog manages one community
    QString m_groupName;
    QString m_code;
    std::vector<net::PendingOrg> m_pending;
    std::uint64_t m_load = 0; // answers of earlier loads are dropped
};

} // namespace tw::ui
