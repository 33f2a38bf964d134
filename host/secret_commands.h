#pragma once

#include "host/credential_store.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::host {

inline constexpr const char* kInvalidNameText = "nom de secret invalide";
inline constexpr const char* kValueTooLongText =
    "Attribute 'password' is longer than platform limit of 2560 chars";
inline constexpr std::size_t kMaxValueUtf16Units = 1280;

// The three secret commands over a credential store: the name rule and the value
// limit are checked before the store is touched. Failures throw CredentialError
// with the error text. Plain C++, so the Windows build shares it unchanged.
class SecretCommands {
public:
    explicit SecretCommands(std::shared_ptr<CredentialStore> store);

    [[nodiscard]] std::optional<std::string> get(const std::string& name);
    void set(const std::string& name, const std::string& value);
    void remove(const std::string& name);

    // 1 to 64 characters among A–Z, a–z, 0–9, "-" and "_".
    [[nodiscard]] static bool isValidName(const std::string& name);
    // UTF-16 code units of a UTF-8 text (a character outside the BMP counts two).
    [[nodiscard]] static std::size_t utf16Length(std::string_view utf8);

private:
    std::shared_ptr<CredentialStore> m_store;
};

} // namespace tw::host
