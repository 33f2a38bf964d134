#include "server/http.h"

#include "crypto/error.h"
#include "server/logging.h"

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

Reply failureReply(std::exception_ptr failure, const std::string& what) {
    const auto body = [](const std::string& code, const std::string& message) {
        return Json{{"error", code}, {"message", message}};
    };
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const ApiFailure& e) {
        return Reply::json(body(e.code, e.message), e.status);
    } catch (const Error& e) {
        return Reply::json(body("BAD_REQUEST", e.what()), 400);
    } catch (const std::exception& e) {
        qCWarning(lcServer, "internal error on %s: %s", what.c_str(), e.what());
    } catch (...) {
        qCWarning(lcServer, "internal error on %s", what.c_str());
    }
    return Reply::json(body("INTERNAL", "Erreur interne du serveur."), 500);
}

} // namespace tw::server
