/*
 * Reads secrets, writes results and errors, and turns process signals into something the event
 * loop can act on. Results go to stdout, prompts and errors to stderr, so a script can parse
 * stdout alone. A signal only sets an atomic flag; the timer in Interruption polls it and does the
 * real work outside the handler, which takes a running event loop.
 */
#include "cli/terminal.h"

#include "core/error.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace tw::cli {

namespace {

constexpr int kInterruptedStatus = 130; // 128 + SIGINT, as shells report it

// The only state a signal handler may touch: set there, read on the event loop.
std::atomic<bool> g_interrupted{
    false}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void onSignal(int) {
    g_interrupted.store(true);
}

bool stdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
public:
    EchoOff() {
#ifdef _WIN32
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        GetConsoleMode(m_handle, &m_mode);
        SetConsoleMode(m_handle, m_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
        m_active = tcgetattr(STDIN_FILENO, &m_saved) == 0;
        // When tcgetattr fails there is no saved state, so neither constructor nor destructor
        // changes the terminal.
        if (m_active) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also drops input typed before this point.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
#endif
    }
    ~EchoOff() {
#ifdef _WIN32
        SetConsoleMode(m_handle, m_mode);
#else
        if (m_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        }
#endif
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
#ifdef _WIN32
    HANDLE m_handle = nullptr;
    DWORD m_mode = 0;
#else
    termios m_saved{};
    bool m_active = false;
#endif
};

} // namespace

crypto::SecretText readSecret(const char* variable, const std::string& prompt) {
    // An empty variable counts as unset and falls through to the prompt.
    if (const char* value = std::getenv(variable); value && *value) {
        return crypto::SecretText(std::string(value));
    }
    if (!stdinIsTerminal()) {
        throw Error(std::string("Secret requis : définis ") + variable +
                    " ou lance la commande dans un terminal");
    }
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    crypto::SecretText typed;
    {
        const EchoOff quiet;
        std::getline(std::cin, typed.buffer());
    }
    // The user's Enter was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
    // Also reached at end of input, where getline stores nothing.
    if (typed.empty()) {
        throw Error("Secret vide refusé");
    }
    return typed;
}

void printLine(const Json& object) {
    const std::string line = object.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed line by line: stdout to a pipe is otherwise buffered, and a reader would wait for
    // its result.
    std::fflush(stdout);
}

void printError(const std::string& text) {
    std::fprintf(stderr, "tarnwell-cli : %s\n", text.c_str());
    std::fflush(stderr);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

Interruption::Interruption(QObject* parent)
    : QObject(parent) {
    g_interrupted.store(false);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        // Reading and clearing in one step loses no signal that lands in between; several within
        // one 50 ms tick count as one.
        if (!g_interrupted.exchange(false)) {
            return;
        }
        if (!m_takenOver) {
            // _Exit runs no destructors and may leave buffers unwritten, so pending output is
            // pushed out first.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(kInterruptedStatus);
        }
        Q_EMIT interrupted();
    });
    m_poll.start();
}

Interruption::~Interruption() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace tw::cli
