// GLib headers use "signals" as a name: this file includes no Qt header.
#include "host/secret_service_store.h"

#include "build_config.h"

#include <libsecret/secret.h>
#include <memory>

namespace tw::host {

namespace {

// Both objects are static because the schema keeps only a pointer to the name's characters.
// DONT_MATCH_NAME makes lookups go by the two attributes alone, whatever schema name an item was
// stored under. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
    static const std::string kName = std::string(build::kApplicationId) + ".Secret";
    static const SecretSchema kSchema = {kName.c_str(),
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// No bus, no provider or a locked store: the store cannot be reached at all.
bool isAccessFailure(const GError* error) {
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return true;
    }
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
         error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
         error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_NOT_SUPPORTED)) {
        return true;
    }
    // No session bus at all ("Cannot autolaunch D-Bus…") comes as an I/O error.
    return error->domain == G_IO_ERROR;
}

// Takes ownership of the error first, so it is freed when the exception leaves, after its message
// has been copied.
[[noreturn]] void raise(GError* raw) {
    const ErrorPtr error(raw);
    const std::string message = error->message ? error->message : "erreur inconnue";
    throw CredentialError((isAccessFailure(error.get()) ? kNoAccessPrefix : kFailurePrefix) +
                          message);
}

// Text for people browsing their keyring; lookups use the attributes, not this label.
std::string label(const std::string& service, const std::string& name) {
    return "Tarnwell " + service + " " + name;
}

// UTF-8 where U+0000 is a character like any other (GLib's check refuses it).
bool isUtf8(const std::string& text) {
    std::size_t start = 0;
    // Checks the pieces between U+0000 characters one by one. For "a\0b" (size 3) it validates
    // "a", moves start to 2, validates "b", then start becomes 4 and the loop ends. The <= lets an
    // empty text or a trailing U+0000 end with an empty piece, which is valid.
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

} // namespace

// The binary forms carry the value with its length, so a text that holds U+0000
// comes back whole.
std::optional<std::string> SecretServiceStore::read(const std::string& name) {
    // Must start as null: GLib sets it only on failure, and the test below relies on that.
    GError* error = nullptr;
    const ValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", m_service.c_str(), "name", name.c_str(), nullptr));
    if (error) {
        raise(error);
    }
    // No value and no error means that no item matches, which is a normal answer and not a
    // failure.
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied by length, since the value may hold U+0000, and into a string of its own, because the
    // bytes belong to value and go with it.
    std::string text(bytes, length);
    if (!isUtf8(text)) {
        throw CredentialError(kBadEncodingText);
    }
    return text;
}

void SecretServiceStore::write(const std::string& name, const std::string& value) {
    GError* error = nullptr;
    const ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    // An item with the same attributes is updated, so writing a name twice leaves one item. The
    // closing nullptr ends the attribute list.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                      label(m_service, name).c_str(), secret.get(), nullptr, &error,
                                      "service", m_service.c_str(), "name", name.c_str(), nullptr);
    if (error) {
        raise(error);
    }
}

void SecretServiceStore::remove(const std::string& name) {
    GError* error = nullptr;
    // The returned flag only says whether something was removed. It is ignored, so removing a
    // missing name succeeds; only a set error throws.
    secret_password_clear_sync(schema(), nullptr, &error, "service", m_service.c_str(), "name",
                               name.c_str(), nullptr);
    if (error) {
        raise(error);
    }
}

} // namespace tw::host
