#pragma once

#include <optional>
#include <string>

namespace tw::host {

// The operating system's credential store, one item per secret name under the
// service "tarnwell.orvikworks". Failures throw CredentialError with the error
// text the client shows; a missing item is no failure.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored value, or nothing when there is no such item.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    virtual void write(const std::string& name, const std::string& value) = 0;
    // Succeeds also when there is no such item.
    virtual void remove(const std::string& name) = 0;
};

class CredentialError : public std::exception {
public:
    explicit CredentialError(std::string text)
        : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

inline constexpr const char* kSecretService = "tarnwell.orvikworks";

// The service under which a profile keeps its secrets: the default profile uses
// the service identifier itself, a named one its own, so two people can keep two
// identities on one computer.
[[nodiscard]] inline std::string serviceOfProfile(const std::string& profile) {
    return profile.empty() ? std::string(kSecretService)
                           : std::string(kSecretService) + "/profile/" + profile;
}
inline constexpr const char* kNoAccessPrefix = "Couldn't access platform secure storage: ";
inline constexpr const char* kFailurePrefix = "Platform secure storage failure: ";
inline constexpr const char* kBadEncodingText = "Password cannot be UTF-8 encoded";

} // namespace tw::host
