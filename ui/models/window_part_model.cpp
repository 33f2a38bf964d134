/*
 * Setting the main model and completing the QML document may happen in either order; both attempt
 * the start, which goes ahead once a client is also reachable.
 */
#include "ui/models/window_part_model.h"

namespace tw::ui {

WindowPartModel::WindowPartModel(QObject* parent)
    : QObject(parent) {}

void WindowPartModel::setMain(MainModel* main) {
    if (m_main == main) {
        return;
    }
    if (m_started) {
        return; // a part keeps the model it started with, even while its document is torn down
    }
    m_main = main;
    Q_EMIT mainChanged();
    startOnce();
}

void WindowPartModel::componentComplete() {
    m_complete = true;
    startOnce();
}

void WindowPartModel::startOnce() {
    if (m_started || !m_complete || !client()) {
        return;
    }
    // Set before the hook runs, so a call back into startOnce() from started() cannot start the
    // part twice.
    m_started = true;
    started();
}

net::ServerClient* WindowPartModel::client() const {
    return m_main && m_main->app() ? m_main->app()->client() : nullptr;
}

void WindowPartModel::setError(const QString& error) {
    if (m_error != error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

WindowPartModel::BusyScope::BusyScope(WindowPartModel& part)
    : m_part(&part) {
    if (++part.m_busy == 1) {
        Q_EMIT part.busyChanged();
    }
}

WindowPartModel::BusyScope::~BusyScope() {
    // The pointer is null if the part died during a request. Two overlapping scopes count 1, 2, 1,
    // 0, signalling only at the ends.
    if (m_part && --m_part->m_busy == 0) {
        Q_EMIT m_part->busyChanged();
    }
}

} // namespace tw::ui
