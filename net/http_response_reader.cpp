/*
 * Turns the bytes of one answer into a status, a body and a retry delay. feed() queues what
 * arrives in m_pending and offers it to the parser until that wants more; afterProgress() checks
 * the head and, once the message is complete, copies the result out. closed() decides what the end
 * of the connection means for an unfinished answer. Done and Failed are final: neither feed() nor
 * closed() leaves them.
 */
#include "net/http_response_reader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

namespace tw::net {

namespace http = boost::beast::http;

namespace {

// "Retry-After: 12" in seconds; a date, or anything else, counts as not given.
int retryAfterOf(boost::beast::string_view value) {
    constexpr int kLongest = 3600;
    // Six digits at most keep the sum below a million, so it cannot overflow an int. "9999" passes
    // the loop and is cut to 3600; "1234567" gives 0.
    if (value.empty() || value.size() > 6) {
        return 0;
    }
    int seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return 0;
        }
        seconds = seconds * 10 + (c - '0');
    }
    return std::min(seconds, kLongest);
}

// What may wait unparsed: the parser takes body bytes as they come, so only an
// incomplete head, chunk-size line or trailer waits, and none is this long.
constexpr qsizetype kMaxPendingBytes = HttpResponseReader::kMaxHeadBytes + 1024;

} // namespace

struct HttpResponseReader::Parser {
    std::optional<http::response_parser<http::string_body>> current;

    // A Beast parser reads a single message, so each answer gets a new one, and the limits and
    // flags, which belong to the parser, are set again.
    void start(bool answersHead, std::uint64_t maxBodyBytes) {
        current.emplace();
        current->header_limit(kMaxHeadBytes);
        current->body_limit(maxBodyBytes);
        current->eager(true);
        // Otherwise a Content-Length in an answer to HEAD would keep the parser waiting for a
        // body.
        current->skip(answersHead);
    }
};

HttpResponseReader::HttpResponseReader(bool answersHead, std::uint64_t maxBodyBytes)
    : m_parser(std::make_unique<Parser>())
    , m_answersHead(answersHead)
    , m_maxBodyBytes(maxBodyBytes) {
    m_parser->start(m_answersHead, m_maxBodyBytes);
}

HttpResponseReader::~HttpResponseReader() = default;

HttpResponseReader::State HttpResponseReader::fail(std::string why) {
    m_state = State::Failed;
    m_error = std::move(why);
    m_pending.clear();
    return m_state;
}

HttpResponseReader::State HttpResponseReader::feed(QByteArrayView bytes) {
    if (m_state == State::Failed) {
        return m_state;
    }
    if (m_state == State::Done) {
        // Bytes after the answer: nothing was asked for them.
        if (!bytes.isEmpty()) {
            // Kept so that connectionReusable() finds m_pending non-empty and refuses the
            // connection.
            m_pending.append(bytes.data(), bytes.size());
        }
        return m_state;
    }
    m_pending.append(bytes.data(), bytes.size());
    while (!m_pending.isEmpty()) {
        boost::beast::error_code ec;
        const std::size_t used = m_parser->current->put(
            boost::asio::buffer(m_pending.constData(), static_cast<std::size_t>(m_pending.size())),
            ec);
        // What put() did not consume stays at the front, where the next bytes complete it.
        m_pending.remove(0, static_cast<qsizetype>(used));
        if (ec == http::error::need_more) {
            if (m_pending.size() > kMaxPendingBytes) {
                return fail("line too long");
            }
            return m_state;
        }
        if (ec) {
            return fail(ec.message());
        }
        // An interim answer gives NeedMore too, so a 100 and the 200 right behind it are both read
        // by this loop.
        if (afterProgress() != State::NeedMore) {
            return m_state;
        }
        // A put() that neither consumes nor fails would repeat forever on the same bytes.
        if (used == 0) {
            break;
        }
    }
    return m_state;
}

HttpResponseReader::State HttpResponseReader::afterProgress() {
    auto& parser = *m_parser->current;
    if (parser.is_header_done()) {
        const unsigned version = parser.get().version();
        const unsigned status = parser.get().result_int();
        // Beast gives the version as major * 10 + minor: 11 is HTTP/1.1.
        if (version != 11 && version != 10) {
            return fail("not HTTP/1.x");
        }
        if (status < 100 || status > 599) {
            return fail("status out of range");
        }
        if (status == 101) {
            return fail("unexpected upgrade"); // nothing here asks for one
        }
    }
    if (!parser.is_done()) {
        return State::NeedMore;
    }
    const int status = static_cast<int>(parser.get().result_int());
    if (status < 200) {
        // This destroys the object `parser` refers to, so it must not be touched afterwards.
        m_parser->start(m_answersHead, m_maxBodyBytes); // an interim answer; the real one follows
        return State::NeedMore;
    }
    m_status = status;
    m_retryAfterSeconds = retryAfterOf(parser.get()[boost::beast::http::field::retry_after]);
    m_keepAlive = parser.keep_alive();
    m_body = QByteArray::fromStdString(parser.get().body());
    m_state = State::Done;
    return m_state;
}

HttpResponseReader::State HttpResponseReader::closed() {
    if (m_state != State::NeedMore) {
        return m_state;
    }
    if (!m_pending.isEmpty()) {
        return fail("cut off");
    }
    // Holds as well for the new parser made after an interim answer: a 100 followed by a close
    // fails here.
    if (!m_parser->current->got_some()) {
        return fail("closed before an answer"); // the parser cannot tell this itself
    }
    boost::beast::error_code ec;
    // Completes a body that runs to the end of the connection; a length or chunks still open give
    // an error.
    m_parser->current->put_eof(ec);
    if (ec) {
        return fail(ec.message());
    }
    m_endedByClose = true;
    if (afterProgress() == State::NeedMore) {
        return fail("cut off");
    }
    return m_state;
}

QByteArray HttpResponseReader::takeBody() {
    return std::move(m_body);
}

bool HttpResponseReader::connectionReusable() const {
    return m_state == State::Done && m_keepAlive && !m_endedByClose && m_pending.isEmpty();
}

} // namespace tw::net
