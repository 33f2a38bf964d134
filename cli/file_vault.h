#pragma once

// The secrets of a command-line profile in one file: the same entries as the
// desktop vault (device keys, session, last device, history key), sealed with
// XChaCha20-Poly1305 under a key derived from a passphrase with Argon2id. Served
// to the client's Vault as the host's secret commands.

#include "crypto/secret_bytes.h"
#include "crypto/secret_text.h"
#include "storage/host_commands.h"

#include <QString>

#include <map>
#include <string>

namespace tw::cli {

// What deriving the key costs a new vault; a vault opened later uses what its file says.
struct KdfCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
    static KdfCost moderate(); // about a second and 256 MiB: the program's choice
    static KdfCost minimal();  // for tests only
};

class FileVault final : public storage::HostCommands {
public:
    // Opens the file, or prepares a new one when it does not exist yet (nothing is
    // written before the first entry is stored). Throws tw::Error with a French
    // text for a wrong passphrase or an unreadable file; the file is then untouched.
    FileVault(QString path, const crypto::SecretText& passphrase,
              KdfCost newVaultCost = KdfCost::moderate());

    QCoro::Task<Json> invokeHost(std::string command, Json args) override;

    [[nodiscard]] bool exists() const { return m_exists; }

private:
    void load(const QByteArray& file, const crypto::SecretText& passphrase);
    // Writes every entry, sealed anew, to a temporary file that then replaces the old one.
    void save();

    QString m_path;
    bool m_exists = false;
    QByteArray m_salt;
    unsigned long long m_opsLimit = 0;
    std::size_t m_memLimit = 0;
    crypto::SecretBytes m_key;
    std::map<std::string, crypto::SecretText> m_entries;
};

} // namespace tw::cli
