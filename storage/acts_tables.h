#pragma once

// The tables of reactions (one row per message, user and emoji) and of acts that
// wait for the message they name, inside a history database, each row sealed
// under the history key. They are made by the first act kept: a history file
// that never held one keeps the tables it had, for any version of the program.

#include "storage/local_message.h"

#include <QByteArrayView>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Column;
class Database;
} // namespace SQLite

namespace tw::storage {

inline constexpr std::string_view kReactionLabel = "tarnwell/reaction";
inline constexpr std::string_view kPendingActLabel = "tarnwell/pending-act";

// The tables, when they are not there yet.
void makeActTables(SQLite::Database& db);
// The row of one user's emoji on one message: a digest, so the clear columns say
// no more than the messages table already does.
[[nodiscard]] std::string reactionRowId(const std::string& messageId, const Reaction& reaction);
[[nodiscard]] QByteArray sealReaction(QByteArrayView key, const std::string& messageId,
                                      const Reaction& reaction);

// A reaction row's content, when it opens and belongs to that message.
[[nodiscard]] std::optional<Reaction> openReaction(QByteArrayView key, const SQLite::Column& blob,
                                                   const std::string& messageId);

void removeReactionsOf(SQLite::Database& db, const std::string& messageId);
// By message id; rows that do not open are left out.
[[nodiscard]] std::map<std::string, std::vector<Reaction>>
reactionsInGroup(SQLite::Database& db, QByteArrayView key, const std::string& groupId);

// An act whose target this device does not hold (yet).
void keepPendingAct(SQLite::Database& db, QByteArrayView key, const LocalMessage& act,
                    const std::string& targetId);
// The acts that wait for these messages, in the order they came; taken out.
[[nodiscard]] std::vector<LocalMessage> takePendingActs(SQLite::Database& db, QByteArrayView key,
                                                        const std::vector<std::string>& targetIds);

// Everything of one group, or of every group.
void wipeActs(SQLite::Database& db, const std::optional<std::string>& groupId);

} // namespace tw::storage
