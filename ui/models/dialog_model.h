#pragma once

// What every dialog of the main window adds to a window part: one success text
// and the field that stopped the last submission.

#include "ui/models/window_part_model.h"

namespace tw::ui {

class DialogModel : public tw::ui::WindowPartModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString success READ success NOTIFY successChanged)
    // Which field stopped the last submission, and why (French), or empty.
    Q_PROPERTY(QString invalidField READ invalidField NOTIFY invalidChanged)
    Q_PROPERTY(QString invalidHint READ invalidHint NOTIFY invalidChanged)

public:
    using WindowPartModel::WindowPartModel;

    [[nodiscard]] const QString& success() const { return m_success; }
    [[nodiscard]] const QString& invalidField() const { return m_invalidField; }
    [[nodiscard]] const QString& invalidHint() const { return m_invalidHint; }

    // The user changed this field: its explanation has served.
    Q_INVOKABLE void edited(const QString& field);

Q_SIGNALS:
    void successChanged();
    void invalidChanged();

protected:
    void setSuccess(const QString& success);
    // Marks the field that stops the form (empty: none) and tells whether the form holds.
    bool setInvalid(const QString& field = {}, const QString& hint = {});
    // Why a required text of at least `minimum` characters is refused, or empty.
    [[nodiscard]] static QString lengthProblem(const QString& text, int minimum,
                                               const QString& ifEmpty, const QString& ifShort);

private:
    QString m_success;
    QString m_invalidField;
    QString m_invalidHint;
};

} // namespace tw::ui
