#pragma once

// The sign-in card: both modes, checks before anything is sent, and the call to
// the client's login or registration.

#include "ui/models/app_root.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace tw::ui {

class SignInModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tw::ui::AppRoot* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY formChanged)
    Q_PROPERTY(QString displayName MEMBER m_displayName NOTIFY formChanged)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY formChanged)
    Q_PROPERTY(bool cgu MEMBER m_cgu NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The field that stopped the last submission ("username", "displayName",
    // "password", "cgu") and what is wrong with it; empty when none.
    Q_PROPERTY(QString invalidField READ invalidField NOTIFY invalidChanged)
    Q_PROPERTY(QString invalidHint READ invalidHint NOTIFY invalidChanged)
    Q_PROPERTY(QString termsText READ termsText CONSTANT)
    // The terms are open over the form.
    Q_PROPERTY(bool termsOpen MEMBER m_termsOpen NOTIFY termsOpenChanged)

public:
    explicit SignInModel(QObject* parent = nullptr);

    [[nodiscard]] AppRoot* app() const { return m_app; }
    void setApp(AppRoot* app);
    [[nodiscard]] const QString& mode() const { return m_mode; }
    void setMode(const QString& mode);
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& invalidField() const { return m_invalidField; }
    [[nodiscard]] const QString& invalidHint() const { return m_invalidHint; }
    [[nodiscard]] static QString termsText();

    // Checks the form; when it holds, signs in or registers. Gives whether a
    // request was started.
    Q_INVOKABLE bool submit();

Q_SIGNALS:
    void appChanged();
    void modeChanged();
    void formChanged();
    void errorChanged();
    void busyChanged();
    void invalidChanged();
    void termsOpenChanged();

private:
    [[nodiscard]] bool validate();
    void setInvalid(const QString& field, const QString& hint);
    QCoro::Task<void> send(std::string username, std::string displayName, std::string password,
                           bool registering);

    QPointer<AppRoot> m_app;
    QString m_mode = QStringLiteral("login");
    QString m_username;
    QString m_displayName;
    QString m_password;
    bool m_cgu = false;
    bool m_termsOpen = false;
    QString m_error;
    bool m_busy = false;
    QString m_invalidField;
    QString m_invalidHint;
};

} // namespace tw::ui
