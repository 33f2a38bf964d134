#pragma once

// "Rejoindre avec un code": a group code asks to join one group, a company code
// ("ENT-…") asks to bring the user's company into a community.

#include "ui/models/dialog_model.h"

namespace tw::ui {

class JoinDialogModel : public tw::ui::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY formChanged)
    Q_PROPERTY(QString orgName MEMBER m_orgName NOTIFY formChanged)
    Q_PROPERTY(bool companyCode READ companyCode NOTIFY formChanged)
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)

public:
    using DialogModel::DialogModel;

    [[nodiscard]] const QString& code() const { return m_code; }
    void setCode(const QString& code);
    // Trimmed and in capitals, the code begins with "ENT-"; the code sent stays as typed.
    [[nodiscard]] static bool isCompanyCode(const QString& code);
    [[nodiscard]] bool companyCode() const { return isCompanyCode(m_code); }
    [[nodiscard]] const QString& result() const { return m_result; }

    Q_INVOKABLE void submit();

Q_SIGNALS:
    void formChanged();
    void resultChanged();

private:
    QCoro::Task<void> send();

    QString m_code;
    QString m_orgName;
    QString m_result;
};

} // namespace tw::ui
