#include "host/secret_commands.h"

#include <QString>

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

Json SecretCommands::get(const std::string& name) {
    checkName(name);
    const auto value = m_store->read(name);
    return value ? Json(*value) : Json();
}

Json SecretCommands::set(const std::string& name, const std::string& value) {
    checkName(name);
    // The limit is the Windows credential blob's: 2560 bytes of UTF-16.
    if (QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).size() >
        kMaxValueUtf16Units) {
        throw CredentialError(kValueTooLongText);
    }
    m_store->write(name, value);
    return Json();
}

Json SecretCommands::remove(const std::string& name) {
    checkName(name);
    m_store->remove(name);
    return Json();
}

} // namespace tw::host
