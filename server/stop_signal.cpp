#include "server/stop_signal.h"

#include "core/error.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tw::server {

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

StopSignal::StopSignal(std::function<void()> onStop) {
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error("Impossible de préparer l'arrêt propre du serveur");
    }
    g_writeFd = m_fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this, onStop = std::move(onStop)] {
                         char bytes[16];
                         while (::read(m_fds[0], bytes, sizeof bytes) > 0) {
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
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

} // namespace tw::server
