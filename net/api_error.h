#pragma once

#include "core/error.h"

#include <string>

namespace tw::net {

// A failed request: the HTTP status (0 when no answer came), a machine code and
// the French message shown to the user.
class ApiError : public Error {
public:
    ApiError(int status, std::string code, const std::string& message, int retryAfterSeconds = 0)
        : Error(message)
        , m_status(status)
        , m_code(std::move(code))
        , m_retryAfterSeconds(retryAfterSeconds) {}
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const std::string& code() const { return m_code; }
    // What the server's Retry-After asked for, in seconds; 0 when it gave none.
    [[nodiscard]] int retryAfterSeconds() const { return m_retryAfterSeconds; }

private:
    int m_status;
    std::string m_code;
    int m_retryAfterSeconds;
};

inline constexpr const char* kNetworkErrorText =
    "Serveur Tarnwell injoignable. Vérifie ta connexion.";
inline constexpr const char* kNotSignedInText = "Non connecté";

} // namespace tw::net
