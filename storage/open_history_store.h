#pragma once

#include "storage/history_store.h"
#include "storage/vault.h"

#include <QString>

#include <memory>

namespace tw::storage {

// Where the installation keeps its per-user databases: the application-data
// folder named after the application identifier.
[[nodiscard]] QString defaultDataFolder();
// The same under a given base folder; without one (no data location known), the
// home folder's application-data place, never a folder relative to the current one.
[[nodiscard]] QString dataFolderUnder(QString base);

// Opens (creating when needed) the history of `userId` in `folder`. The history
// key comes from the vault; on the installation's first opening it is drawn at
// random and stored there.
QCoro::Task<std::shared_ptr<HistoryStore>> openHistoryStore(std::shared_ptr<Vault> vault,
                                                            std::string userId, QString folder);

} // namespace tw::storage
