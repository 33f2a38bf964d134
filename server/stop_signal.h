#pragma once

// The system's request to stop turned into a call on the main thread: SIGTERM and
// SIGINT through a pipe the handler writes one byte to (the only thing a signal
// handler may safely do); on Windows, the console's Ctrl+C, Ctrl+Break, close and
// shutdown events, posted from the thread Windows runs their handler on. One per
// process.

#include <functional>
#include <memory>

namespace tw::server {

class StopSignal {
public:
    explicit StopSignal(std::function<void()> onStop);
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // What the platform's handler reaches, defined with it.
    struct Watch;

private:
    std::unique_ptr<Watch> m_watch;
};

} // namespace tw::server
