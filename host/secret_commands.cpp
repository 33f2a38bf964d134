/*
 * Guards a credential store: each command checks the name, and set also the value's length, before
 * the call goes on to the store, so a refused write leaves the old value in place.
 */
#include "host/secret_commands.h"

namespace tw::host {

namespace {

void checkName(const std::string& name) {
    if (!SecretCommands::isValidName(name)) {
        throw CredentialError(kInvalidNameText);
    }
}

} // namespace

SecretCommands::SecretCommands(std::shared_ptr<CredentialStore> store)
    : m_store(std::move(store)) {}

bool SecretCommands::isValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::size_t SecretCommands::utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped, so only lead bytes count: "é" (C3 A9) gives
        // 1, a four-byte emoji 2.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1; // a 4-byte sequence is a surrogate pair
        }
    }
    return units;
}

std::optional<std::string> SecretCommands::get(const std::string& name) {
    checkName(name);
    return m_store->read(name);
}

void SecretCommands::set(const std::string& name, const std::string& value) {
    checkName(name);
    // The limit is the Windows credential blob's: 2560 bytes of UTF-16.
    if (utf16Length(value) > kMaxValueUtf16Units) {
        throw CredentialError(kValueTooLongText);
    }
    m_store->write(name, value);
}

void SecretCommands::remove(const std::string& name) {
    checkName(name);
    m_store->remove(name);
}

} // namespace tw::host
