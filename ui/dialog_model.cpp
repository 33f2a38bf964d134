/*
 * Holds the start-up, the request path and the form feedback that dialogs share. The window and
 * the end of QML construction may come in either order, and whichever is second triggers opened().
 * A request raises the busy count, waits for the client, then lowers the count and reports a
 * failure, unless the dialog has died meanwhile.
 */
#include "ui/dialog_model.h"

namespace tw::ui {

DialogModel::DialogModel(QObject* parent)
    : QObject(parent) {}

void DialogModel::setMain(MainModel* main) {
    if (m_main == main) {
        return;
    }
    m_main = main;
    Q_EMIT mainChanged();
    // m_opened keeps this to one run, even if the window is replaced later.
    if (m_complete && m_main && !m_opened) {
        m_opened = true;
        opened();
    }
}

void DialogModel::componentComplete() {
    m_complete = true;
    if (m_main && !m_opened) {
        m_opened = true;
        opened();
    }
}

QCoro::Task<std::optional<Json>> DialogModel::exchange(const char* method, std::string path,
                                                       std::optional<Json> body, bool quiet) {
    QPointer<DialogModel> self(this);
    if (!m_main || !m_main->app() || !m_main->app()->client()) {
        co_return std::nullopt;
    }
    // A count rather than a flag: with two requests under way, the dialog stays busy until the
    // second one ends.
    ++m_busy;
    Q_EMIT busyChanged();
    std::string verb = method;
    std::optional<Json> answer;
    QString failure;
    try {
        answer = co_await m_main->app()->client()->api(std::move(verb), std::move(path),
                                                       std::move(body));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Must precede the count and the signals, which belong to the dialog.
    if (!self) {
        co_return std::nullopt;
    }
    --m_busy;
    Q_EMIT busyChanged();
    if (!failure.isEmpty() && !quiet) {
        setError(failure);
    }
    co_return answer;
}

void DialogModel::setError(const QString& error) {
    if (m_error != error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

void DialogModel::setSuccess(const QString& success) {
    if (m_success != success) {
        m_success = success;
        Q_EMIT successChanged();
    }
}

bool DialogModel::setInvalid(const QString& field, const QString& hint) {
    if (m_invalidField != field || m_invalidHint != hint) {
        m_invalidField = field;
        m_invalidHint = hint;
        Q_EMIT invalidChanged();
    }
    // An empty field name means nothing blocks the form, hence true.
    return field.isEmpty();
}

// Editing another field leaves the mark in place.
void DialogModel::edited(const QString& field) {
    if (field == m_invalidField) {
        setInvalid();
    }
}

QString DialogModel::lengthProblem(const QString& text, int minimum, const QString& ifEmpty,
                                   const QString& ifShort) {
    // Surrounding blanks do not count: " a " with a minimum of 2 has length 1 and gives ifShort.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return ifEmpty;
    }
    return trimmed.size() < minimum ? ifShort : QString();
}

} // namespace tw::ui
