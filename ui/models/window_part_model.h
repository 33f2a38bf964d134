#pragma once

// What every view-model under the main window shares (the conversation, the
// panels, the dialogs): the main model it works for, given once by its document;
// one start, when both that model and the document are ready; one error text; a
// busy flag; and requests to the server whose answers are dropped once the part
// is gone.

#include "net/api.h"
#include "ui/models/main_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <optional>

namespace tw::ui {

class WindowPartModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(tw::ui::MainModel* main READ main WRITE setMain NOTIFY mainChanged REQUIRED)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit WindowPartModel(QObject* parent = nullptr);

    [[nodiscard]] MainModel* main() const { return m_main; }
    void setMain(MainModel* main);
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] bool busy() const { return m_busy > 0; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void mainChanged();
    void errorChanged();
    void busyChanged();

protected:
    // Runs once, when the part has its main model (with a client) and its QML
    // has settled. `main()` is set from then on.
    virtual void started() {}

    // Marks the part busy while it lives.
    class BusyScope {
    public:
        explicit BusyScope(WindowPartModel& part);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        QPointer<WindowPartModel> m_part;
    };

    // How one request ended: its answer, or the French text of its failure (an
    // answer that cannot be read included).
    template <typename Reply>
    struct Outcome {
        std::optional<Reply> reply;
        QString failure;
    };

    // One request of the protocol, the part busy meanwhile. The caller must check
    // that the part still lives before touching it again.
    template <typename Reply>
    QCoro::Task<Outcome<Reply>> attempt(net::api::Request<Reply> request) {
        Outcome<Reply> outcome;
        net::ServerClient* const server = client();
        if (!server) {
            co_return outcome;
        }
        const BusyScope busy(*this);
        try {
            outcome.reply = co_await server->call(std::move(request));
        } catch (const std::exception& e) {
            outcome.failure = QString::fromUtf8(e.what());
        }
        co_return outcome;
    }

    // The same, with a failure shown in the error text unless `quiet`; nothing
    // once the part is gone.
    template <typename Reply>
    QCoro::Task<std::optional<Reply>> call(net::api::Request<Reply> request, bool quiet = false) {
        auto self = alive();
        Outcome<Reply> outcome = co_await attempt(std::move(request));
        if (!self) {
            co_return std::nullopt;
        }
        if (!outcome.failure.isEmpty() && !quiet) {
            setError(outcome.failure);
        }
        co_return std::move(outcome.reply);
    }

    [[nodiscard]] QPointer<WindowPartModel> alive() { return QPointer<WindowPartModel>(this); }
    // The signed-in client, or null before the start and after sign-out.
    [[nodiscard]] net::ServerClient* client() const;
    void setError(const QString& error);

private:
    void startOnce();

    QPointer<MainModel> m_main;
    bool m_complete = false;
    bool m_started = false;
    int m_busy = 0;
    QString m_error;
};

} // namespace tw::ui
