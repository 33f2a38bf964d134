#include "server/http.h"

#include "crypto/error.h"

namespace tw::server {

namespace {

template <typename F>
auto asBadRequest(F&& read) {
    try {
        return read();
    } catch (const Error& e) {
        fail(400, "INVALID_BODY", e.what());
    }
}

} // namespace

const Json& Call::body() const {
    if (!m_body) {
        m_body = asBadRequest([&] {
            Json json = json::parse(
                std::string_view(rawBody.constData(), static_cast<std::size_t>(rawBody.size())));
            json::requireObject(json, "le corps de la requête");
            return json;
        });
    }
    return *m_body;
}

std::string bodyString(const Call& call, const char* field) {
    return asBadRequest([&] { return json::requireString(call.body(), field); });
}

std::optional<std::string> bodyOptionalString(const Call& call, const char* field) {
    return asBadRequest([&] { return json::optionalString(call.body(), field); });
}

bool bodyBool(const Call& call, const char* field) {
    return asBadRequest([&] { return json::requireBool(call.body(), field); });
}

} // namespace tw::server
