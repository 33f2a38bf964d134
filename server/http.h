#pragma once

// What a request handler sees and gives back, independent of the HTTP library.

#include "core/json.h"

#include <QByteArray>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::server {

// A refusal with an HTTP status, a stable machine code and a French message.
class ApiFailure : public std::exception {
public:
    ApiFailure(int status, std::string code, std::string message, int retryAfterSeconds = 0)
        : status(status)
        , code(std::move(code))
        , message(std::move(message))
        , retryAfterSeconds(retryAfterSeconds) {}
    const char* what() const noexcept override { return message.c_str(); }

    int status;
    std::string code;
    std::string message;
    int retryAfterSeconds; // sent as Retry-After when above 0
};

[[noreturn]] inline void fail(int status, std::string code, std::string message) {
    throw ApiFailure(status, std::move(code), std::move(message));
}

// The signed-in caller of a request.
struct Caller {
    std::string userId;
    std::string deviceId;
    std::string tokenHash;
};

struct Call {
    std::string method;
    std::string path;
    std::vector<std::string> params; // the {} parts of the route, in order
    // The query's parameters, decoded; the last one of a name repeated.
    std::map<std::string, std::string> query;
    QByteArray rawBody;
    std::string origin;        // "scheme://host" of this server as the caller reached it
    std::string clientAddress; // the caller's network address, for throttling
    std::optional<Caller> caller;

    // The JSON object of the body; a missing or malformed body is a 400.
    [[nodiscard]] const Json& body() const;
    [[nodiscard]] const Caller& me() const { return *caller; }

private:
    mutable std::optional<Json> m_body;
};

struct Reply {
    int status = 200;
    Json body = Json::object();
    // A file download instead of JSON.
    QByteArray raw;
    QByteArray contentType;
    // Sent as Retry-After when set: the server cannot answer now.
    int retryAfterSeconds = 0;

    static Reply json(Json body, int status = 200) {
        return Reply{status, std::move(body), {}, {}, 0};
    }
    static Reply empty(int status = 200) { return Reply{status, Json::object(), {}, {}, 0}; }
};

// The answer to a request whose handler failed: an ApiFailure as it says, the
// project's own errors (French texts for the caller) as 400, a database out of
// reach as 503 to be tried again, anything else as a generic French 500 whose
// detail goes to the log only.
[[nodiscard]] Reply failureReply(std::exception_ptr failure, const std::string& what);

// Body readers that answer 400 with the field's name.
[[nodiscard]] std::string bodyString(const Call& call, const char* field);
[[nodiscard]] std::optional<std::string> bodyOptionalString(const Call& call, const char* field);
[[nodiscard]] bool bodyBool(const Call& call, const char* field);

} // namespace tw::server
