#pragma once

// What every dialog of the main window shares: the window it belongs to, one
// error alert, one success text, and requests to the server whose answers are
// dropped once the dialog is gone.

#include "crypto/json.h"
#include "net/api.h"
#include "ui/main_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <optional>
#include <string>

namespace tw::ui {

class DialogModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(tw::ui::MainModel* main READ main WRITE setMain NOTIFY mainChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString success READ success NOTIFY successChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Which field stopped the last submission, and why (French), or empty.
    Q_PROPERTY(QString invalidField READ invalidField NOTIFY invalidChanged)
    Q_PROPERTY(QString invalidHint READ invalidHint NOTIFY invalidChanged)

public:
    explicit DialogModel(QObject* parent = nullptr);

    [[nodiscard]] MainModel* main() const { return m_main; }
    void setMain(MainModel* main);
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] const QString& success() const { return m_success; }
    [[nodiscard]] bool busy() const { return m_busy > 0; }
    [[nodiscard]] const QString& invalidField() const { return m_invalidField; }
    [[nodiscard]] const QString& invalidHint() const { return m_invalidHint; }

    // The user changed this field: its explanation has served.
    Q_INVOKABLE void edited(const QString& field);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void mainChanged();
    void errorChanged();
    void successChanged();
    void busyChanged();
    void invalidChanged();

protected:
    // Runs once, when the dialog has both its window and its QML settled.
    virtual void opened() {}

    // One request of the protocol: its answer as a record, or nothing after a
    // failure (then shown in the error alert unless `quiet`, an answer that cannot
    // be read included) or when the dialog is gone. The caller must check `alive`
    // before touching the dialog again.
    template <typename Reply>
    QCoro::Task<std::optional<Reply>> call(net::api::Request<Reply> request, bool quiet = false) {
        auto self = alive();
        const auto read = request.read;
        const std::optional<Json> answer = co_await exchange(
            request.method, std::move(request.path), std::move(request.body), quiet);
        if (!self || !answer) {
            co_return std::nullopt;
        }
        std::optional<Reply> reply;
        try {
            reply = read(*answer);
        } catch (const std::exception& e) {
            if (!quiet) {
                setError(QString::fromUtf8(e.what()));
            }
        }
        co_return reply;
    }
    [[nodiscard]] QPointer<DialogModel> alive() { return QPointer<DialogModel>(this); }

    void setError(const QString& error);
    void setSuccess(const QString& success);
    // Marks the field that stops the form (empty: none) and tells whether the form holds.
    bool setInvalid(const QString& field = {}, const QString& hint = {});
    // Why a required text of at least `minimum` characters is refused, or empty.
    [[nodiscard]] static QString lengthProblem(const QString& text, int minimum,
                                               const QString& ifEmpty, const QString& ifShort);

private:
    QCoro::Task<std::optional<Json>> exchange(const char* method, std::string path,
                                              std::optional<Json> body, bool quiet);

    QPointer<MainModel> m_main;
    bool m_complete = false;
    bool m_opened = false;
    int m_busy = 0;
    QString m_error;
    QString m_success;
    QString m_invalidField;
    QString m_invalidHint;
};

} // namespace tw::ui
