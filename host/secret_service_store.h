#pragma once

#include "host/credential_store.h"

#include <string>

namespace tw::host {

// The Secret Service of the Linux desktop (through libsecret): one item per
// name, with the attributes service = "tarnwell.orvikworks" and name = the name.
class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service = kSecretService)
        : m_service(std::move(service)) {}

    std::optional<std::string> read(const std::string& name) override;
    void write(const std::string& name, const std::string& value) override;
    void remove(const std::string& name) override;

private:
    std::string m_service;
};

} // namespace tw::host
