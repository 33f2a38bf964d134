#pragma once

#include "crypto/secret_text.h"
#include "storage/host_commands.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::storage {

// The four entries the program keeps, one set per installation.
inline constexpr std::string_view kDeviceKeysEntry = "device-keys";
inline constexpr std::string_view kSessionEntry = "session";
inline constexpr std::string_view kLastDeviceEntry = "last-device";
inline constexpr std::string_view kHistoryKeyEntry = "history-key";

// Small named secrets that survive a restart and never reach the server. Inside
// the host they live in the operating system's credential store (through the
// bridge); without a bridge, in memory for this run only. The back-end is chosen
// once, at construction.
class Vault {
public:
    explicit Vault(std::shared_ptr<HostCommands> bridge = nullptr);

    // The stored text, or nothing when the entry is missing or empty. Values are
    // secrets: they travel as SecretText, wiped once used.
    QCoro::Task<std::optional<crypto::SecretText>> get(std::string name);
    QCoro::Task<void> set(std::string name, crypto::SecretText value);
    // Succeeds also when there is no such entry.
    QCoro::Task<void> remove(std::string name);

    [[nodiscard]] bool usesHost() const { return m_bridge != nullptr; }

private:
    std::shared_ptr<HostCommands> m_bridge;
    std::map<std::string, crypto::SecretText> m_session; // per-run back-end, keys "tw-{name}"
};

} // namespace tw::storage
