/*
 * Turns a platform stop request into a call run by the Qt event loop of the thread that built the
 * object. Each constructor fills a Watch, puts what the handler needs in a global, and only then
 * registers the handler, so an early event finds its target. The callback runs later, never inside
 * the handler. The destructor goes backwards: handler off, global cleared, Watch freed.
 */
#include "server/stop_signal.h"

#include "core/error.h"

#include <QObject>

#ifdef _WIN32
#include <QCoreApplication>

#include <atomic>
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tw::server {

#ifdef _WIN32

struct StopSignal::Watch {
    QObject context; // on the main thread: where the stop is posted
    std::function<void()> onStop;
};

namespace {

// What the console's handler posts to: it can reach nothing else.
std::atomic<StopSignal::Watch*> g_watch{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    StopSignal::Watch* watch = g_watch.load();
    if (watch == nullptr) {
        return FALSE;
    }
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Queued with `context` as receiver, so the call runs on that object's thread and is
        // dropped if the object is destroyed first.
        QMetaObject::invokeMethod(
            &watch->context, [watch] { watch->onStop(); }, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

StopSignal::StopSignal(std::function<void()> onStop)
    : m_watch(std::make_unique<Watch>()) {
    m_watch->onStop = std::move(onStop);
    g_watch = m_watch.get();
    if (!SetConsoleCtrlHandler(&onConsoleEvent, TRUE)) {
        throw Error("Impossible de préparer l'arrêt propre du serveur");
    }
}

StopSignal::~StopSignal() {
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    g_watch = nullptr;
}

#else

struct StopSignal::Watch {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

namespace {

// The write end of the pipe: a handler can reach nothing else.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void onStopSignal(int) {
    const char byte = 1;
    if (g_writeFd >= 0) {
        (void)!::write(g_writeFd, &byte, 1);
    }
}

} // namespace

StopSignal::StopSignal(std::function<void()> onStop)
    : m_watch(std::make_unique<Watch>()) {
    // Points into the heap-allocated Watch, so the copy the lambda keeps stays valid for as long
    // as the notifier does.
    int* fds = m_watch->fds;
    // Non-blocking at both ends: the drain below stops once the pipe is empty, and a full pipe
    // cannot block the handler.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error("Impossible de préparer l'arrêt propre du serveur");
    }
    g_writeFd = fds[1];
    m_watch->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(m_watch->notifier.get(), &QSocketNotifier::activated, m_watch->notifier.get(),
                     [fds, onStop = std::move(onStop)] {
                         // Three signals before the loop runs leave three bytes, drained together:
                         // one call, not three.
                         char bytes[16];
                         while (::read(fds[0], bytes, sizeof bytes) > 0) {
                         }
                         onStop();
                     });
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

StopSignal::~StopSignal() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    g_writeFd = -1;
    // The notifier goes before the descriptor it watches is closed.
    m_watch->notifier.reset();
    ::close(m_watch->fds[0]);
    ::close(m_watch->fds[1]);
}

#endif

} // namespace tw::server
