/*
 * Reads JSON request bodies for handlers and turns whatever a handler throws into a reply. The
 * field readers go through Call::body, which parses and checks the body once and keeps it in the
 * call. Bad input leaves as an ApiFailure, which failureReply later maps to its status and error
 * body.
 */
#include "server/http.h"

#include "core/error.h"
#include "protocol/error_codes.h"
#include "protocol/records.h"
#include "server/logging.h"
#include "server/sql/database.h"

namespace tw::server {

namespace errors = protocol::errors;

namespace {

constexpr const char* kUnavailableText =
    "Serveur momentanément indisponible : réessaie dans quelques instants.";
constexpr int kRetryAfterSeconds = 2;

// Runs a reader and turns the project's Error into a 400. An ApiFailure is not an Error, so one
// thrown inside, such as a control character refused by body(), passes through with its own code.
template <typename F>
auto asBadRequest(F&& read) {
    try {
        return read();
    } catch (const Error& e) {
        fail(400, errors::kInvalidBody, e.what());
    }
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, the bytes of accented letters are negative and would pass for
        // controls below 0x20 without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are controls too, written in UTF-8 as C2 80 to C2 9F. A no-break space,
        // C2 A0, is accepted.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            return true;
        }
    }
    return false;
}

// No text of a request may hold a control character: PostgreSQL would cut a value
// at a NUL, and no name, code or id has a use for one. A password is never stored
// as it is, so it keeps whatever characters its owner chose.
void refuseControlCharacters(const Json& value, const std::string& field) {
    const auto refuse = [](const std::string& name) {
        fail(400, errors::kInvalidField,
             "Donnée invalide : champ « " + name + " » : caractère de contrôle interdit");
    };
    if (value.is_string()) {
        // The field is a dotted path from the root, so the exemption covers "password" at the top
        // level but not "user.password".
        if (field != "password" && hasControlCharacter(value.get_ref<const std::string&>())) {
            refuse(field);
        }
    } else if (value.is_array()) {
        for (const Json& item : value) {
            refuseControlCharacters(item, field);
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            std::string name = field;
            if (!name.empty()) {
                name += '.';
            }
            name += key;
            if (hasControlCharacter(key)) {
                // Names the enclosing object, not the key itself, which would carry its control
                // character into the error message.
                refuse(field.empty() ? std::string("clé") : field);
            }
            refuseControlCharacters(item, name);
        }
    }
}

} // namespace

const Json& Call::body() const {
    // Parsed on first use, so rawBody must be final by then. The result is stored only after both
    // checks pass; a refused body is therefore parsed and refused again on the next call.
    if (!m_body) {
        Json body = asBadRequest([&] {
            Json json = json::parse(
                std::string_view(rawBody.constData(), static_cast<std::size_t>(rawBody.size())));
            json::requireObject(json, "le corps de la requête");
            return json;
        });
        refuseControlCharacters(body, {});
        m_body = std::move(body);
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
        return protocol::ErrorBody{code, message}.toJson();
    };
    try {
        // Rethrowing lets the handlers below sort the failure by type; the pointer must not be
        // null. ApiFailure derives from std::exception, so its handler has to come before the
        // general one or every refusal would become a 500. The last two handlers only log and fall
        // through to the generic reply.
        std::rethrow_exception(std::move(failure));
    } catch (const ApiFailure& e) {
        Reply reply = Reply::json(body(e.code, e.message), e.status);
        reply.retryAfterSeconds = e.retryAfterSeconds;
        return reply;
    } catch (const Error& e) {
        return Reply::json(body(errors::kBadRequest, e.what()), 400);
    } catch (const sql::Unavailable& e) {
        qCWarning(lcServer, "database unavailable on %s: %s", what.c_str(), e.what());
        Reply reply = Reply::json(body(errors::kUnavailable, kUnavailableText), 503);
        reply.retryAfterSeconds = kRetryAfterSeconds;
        return reply;
    } catch (const std::exception& e) {
        qCWarning(lcServer, "internal error on %s: %s", what.c_str(), e.what());
    } catch (...) {
        qCWarning(lcServer, "internal error on %s", what.c_str());
    }
    return Reply::json(body(errors::kInternal, "Erreur interne du serveur."), 500);
}

} // namespace tw::server
