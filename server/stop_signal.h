#pragma once

// SIGTERM and SIGINT turned into a call on the main thread, through a pipe the
// handler writes one byte to (the only thing a signal handler may safely do).
// One per process.

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tw::server {

class StopSignal {
public:
    explicit StopSignal(std::function<void()> onStop);
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

private:
    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tw::server
