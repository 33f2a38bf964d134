#pragma once

// What the command-line client needs from its terminal: secrets read from the
// environment or typed without echo, one JSON object per line on stdout, and a
// signal when the user interrupts.

#include "core/json.h"
#include "crypto/secret_text.h"

#include <QObject>
#include <QTimer>

#include <string>

namespace tw::cli {

// The value of `variable`, or what the user types after `prompt` with echo off.
// Throws tw::Error (French) when neither is available.
[[nodiscard]] crypto::SecretText readSecret(const char* variable, const std::string& prompt);

// One JSON object on one line of stdout, flushed at once for the scripts reading it.
void printLine(const Json& object);
// A French line on stderr.
void printError(const std::string& text);
// Whether stderr is a terminal (someone watching), not a pipe or a file.
[[nodiscard]] bool stderrIsTerminal();

// Ctrl+C (SIGINT) and SIGTERM. Until a command takes them over, they end the
// program at once with status 130 (nothing half-written is ever committed);
// afterwards they emit `interrupted`, so that a command that serves or listens
// ends cleanly. The handler only sets a flag; it is read here, on the event loop.
class Interruption : public QObject {
    Q_OBJECT

public:
    explicit Interruption(QObject* parent = nullptr);
    ~Interruption() override;

    void takeOver() { m_takenOver = true; }

Q_SIGNALS:
    void interrupted();

private:
    QTimer m_poll;
    bool m_takenOver = false;
};

} // namespace tw::cli
