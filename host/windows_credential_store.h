#pragma once

#include "host/credential_store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tw::host {

// The Windows Credential Manager: one generic credential per secret, target
// "{name}.tarnwell.orvikworks", the value as a UTF-16LE blob.
class WindowsCredentialStore final : public CredentialStore {
public:
    explicit WindowsCredentialStore(std::string service = kSecretService)
        : m_service(std::move(service)) {}

    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& value) override;
    void remove(const std::string& name) override;

private:
    std::string m_service;
};

// "Windows ERROR_NOT_FOUND", "Windows error code 5", ...
[[nodiscard]] std::string windowsErrorText(unsigned long code);
// The UTF-8 text of a UTF-16LE blob; nothing when its length is odd or it holds
// an unpaired surrogate.
[[nodiscard]] std::optional<std::string> decodeUtf16Blob(const std::uint8_t* blob,
                                                         std::size_t size);
[[nodiscard]] std::vector<std::uint8_t> encodeUtf16Blob(const std::string& utf8);

} // namespace tw::host
