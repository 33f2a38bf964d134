#include "storage/open_history_store.h"

#include "build_config.h"
#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/local_seal.h"
#include "crypto/secret_bytes.h"
#include "crypto/sodium.h"
#include "storage/sqlite_history_store.h"

#include <QDir>
#include <QStandardPaths>

#include <sodium.h>

namespace tw::storage {

QString defaultDataFolder() {
    return dataFolderUnder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString dataFolderUnder(QString base) {
    if (base.isEmpty()) {
        // Never a folder relative to wherever the program was started from.
#ifdef _WIN32
        base = QDir::home().filePath(QStringLiteral("AppData/Local"));
#else
        base = QDir::home().filePath(QStringLiteral(".local/share"));
#endif
    }
    return QDir(base).filePath(QString::fromLatin1(build::kApplicationId));
}

QCoro::Task<std::shared_ptr<HistoryStore>> openHistoryStore(std::shared_ptr<Vault> vault,
                                                            std::string userId, QString folder) {
    std::optional<crypto::SecretText> keyText = co_await vault->get(std::string(kHistoryKeyEntry));
    if (!keyText) {
        crypto::ensureReady();
        crypto::SecretBytes fresh(crypto::kLocalKeySize);
        randombytes_buf(fresh.data(), static_cast<std::size_t>(fresh.size()));
        keyText = crypto::toBase64(fresh.view());
        co_await vault->set(std::string(kHistoryKeyEntry), *keyText);
    }
    QByteArray decoded = crypto::fromBase64(keyText->view());
    keyText.reset();
    crypto::SecretBytes key(decoded);
    sodium_memzero(decoded.data(), static_cast<std::size_t>(decoded.size()));
    // A damaged key is reported rather than replaced: replacing it would make every
    // stored row unreadable for good, while the entry may still be repaired.
    co_return std::make_shared<SqliteHistoryStore>(folder, userId, std::move(key));
}

} // namespace tw::storage
