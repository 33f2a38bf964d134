#pragma once

// Reads one HTTP/1.1 answer from the bytes of a connection, as they come, with a
// well-kept parser (Boost.Beast): status line, headers, a body framed by its
// length, by chunks or by the end of the connection, interim 1xx answers
// skipped. Head and body have size limits; anything malformed fails.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <string>

namespace tw::net {

class HttpResponseReader {
public:
    enum class State { NeedMore, Done, Failed };

    static constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::uint64_t kMaxBodyBytes = 512ULL * 1024 * 1024;

    // An answer to HEAD has no body, whatever its headers say.
    explicit HttpResponseReader(bool answersHead = false,
                                std::uint64_t maxBodyBytes = kMaxBodyBytes);
    ~HttpResponseReader();
    HttpResponseReader(const HttpResponseReader&) = delete;
    HttpResponseReader& operator=(const HttpResponseReader&) = delete;

    // Takes the bytes that arrived; Done once the answer is whole.
    State feed(QByteArrayView bytes);
    // The connection ended: Done when the answer ends with it (no length given),
    // Failed when it was cut short.
    State closed();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] int status() const { return m_status; }
    // Retry-After in seconds (at most an hour); 0 when not given.
    [[nodiscard]] int retryAfterSeconds() const { return m_retryAfterSeconds; }
    [[nodiscard]] QByteArray takeBody();
    // Whether the connection may carry another request: the answer ended exactly
    // at its framing, nothing came after it, and neither side asked to close.
    [[nodiscard]] bool connectionReusable() const;
    // What went wrong, in the parser's words (for the log only).
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    struct Parser;
    State fail(std::string why);
    State afterProgress();

    std::unique_ptr<Parser> m_parser;
    bool m_answersHead;
    std::uint64_t m_maxBodyBytes;
    QByteArray m_pending; // bytes the parser has not taken yet (an incomplete line)
    State m_state = State::NeedMore;
    int m_status = 0;
    int m_retryAfterSeconds = 0;
    bool m_keepAlive = false;
    bool m_endedByClose = false;
    QByteArray m_body;
    std::string m_error;
};

} // namespace tw::net
