#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace tw::test {

// Runs the event loop until `done` holds or the deadline passes; no fixed sleeps.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!done()) {
        if (!deadline.isActive()) {
            return false;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace tw::test
