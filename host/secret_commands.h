#pragma once

#include "crypto/json.h"
#include "host/credential_store.h"

#include <memory>
#include <string>

namespace tw::host {

inline constexpr const char* kInvalidNameText = "nom de secret invalide";
inline constexpr const char* kValueTooLongText =
    "Attribute 'password' is longer than platform limit of 2560 chars";
inline constexpr int kMaxValueUtf16Units = 1280;

// The three secret commands over a credential store: the name rule and the value
// limit are checked before the store is touched. Each returns the command's JSON
// result and throws CredentialError with the error text otherwise.
class SecretCommands {
public:
    explicit SecretCommands(std::shared_ptr<CredentialStore> store);

    Json get(const std::string& name);
    Json set(const std::string& name, const std::string& value);
    Json remove(const std::string& name);

    // 1 to 64 characters among A–Z, a–z, 0–9, "-" and "_".
    [[nodiscard]] static bool isValidName(const std::string& name);

private:
    std::shared_ptr<CredentialStore> m_store;
};

} // namespace tw::host
