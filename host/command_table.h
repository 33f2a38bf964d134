#pragma once

#include "host/notifier.h"
#include "host/secret_commands.h"
#include "storage/host_commands.h"

#include <memory>

namespace tw::host {

inline constexpr const char* kInternalErrorText = "Erreur interne de l'hôte";

// The commands the host answers, by name: the program's own secret commands and
// the one granted host feature, "plugin:notification|notify". Any other command,
// and any call with missing or wrong-typed arguments, is refused before
// anything runs.
class CommandTable final : public storage::HostCommands {
public:
    CommandTable(std::shared_ptr<SecretCommands> secrets, std::shared_ptr<Notifier> notifier);

    // Every failure is a tw::Error with a text for the client: the commands' own,
    // or kInternalErrorText for anything unforeseen (its detail is logged).
    Json invoke(const std::string& command, const Json& args);
    QCoro::Task<Json> invokeHost(std::string command, Json args) override;
    [[nodiscard]] Notifier& notifier() { return *m_notifier; }
    [[nodiscard]] const std::shared_ptr<Notifier>& sharedNotifier() const { return m_notifier; }

private:
    Json run(const std::string& command, const Json& args);

    std::shared_ptr<SecretCommands> m_secrets;
    std::shared_ptr<Notifier> m_notifier;
};

} // namespace tw::host
