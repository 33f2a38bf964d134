#pragma once

#include "storage/history_search.h"
#include "storage/kept_offer.h"
#include "storage/local_message.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tw::storage {

// What one batch did to the history.
struct StoredBatch {
    // The messages added, as stored; an act that was not allowed is among them as
    // the text it also is.
    std::vector<LocalMessage> added;
    // Messages kept before that an act of the batch changed, as they now stand
    // (reactions included).
    std::vector<LocalMessage> changed;
    // The user's own documents that a deletion took back: no longer to be served.
    std::vector<std::string> withdrawnFiles;
};

// One user's encrypted history on this device, and the signing keys pinned for
// the devices messages came from.
class HistoryStore : public std::enable_shared_from_this<HistoryStore> {
public:
    virtual ~HistoryStore() = default;

    // The store that serves a call made now: this one, or the one a forwarding
    // store points to at this moment. Work that belongs to one user's session
    // takes it once and keeps it, so it never writes into the next user's store.
    [[nodiscard]] virtual std::shared_ptr<HistoryStore> resolve() { return shared_from_this(); }

    // One transaction, all or nothing. A message whose id is stored replaces it
    // when it comes from the same device (the same message, delivered again);
    // another device's message under that id neither replaces nor hides it: it
    // is kept beside it under an id of its own (`divertedId`). An edit, a
    // deletion or a reaction changes the message it names when `judgeAct` allows
    // it, is kept as a text when it does not, and waits for its target when this
    // device does not hold it (applied when it comes, a share of history too).
    virtual QCoro::Task<StoredBatch> addMessages(std::vector<LocalMessage> messages) = 0;
    // Records of another member's shared history, in one transaction: a record
    // whose id is not stored is added, and a stored one is replaced only when it
    // was itself imported, so no share can rewrite what this device received and
    // verified; their reactions are added where this device has none of that
    // user and emoji. Gives the records written, as they now stand.
    virtual QCoro::Task<std::vector<LocalMessage>>
    addImported(std::vector<LocalMessage> messages) = 0;
    // The group's messages by createdAt text, ties by id, with their reactions;
    // rows that do not open are left out.
    virtual QCoro::Task<std::vector<LocalMessage>> listMessages(std::string groupId) = 0;
    // The messages `search` finds, newest first (createdAt, then id), at most its
    // limit; rows that do not open are left out. Once `stop` is requested it ends
    // soon, with what it found so far.
    virtual QCoro::Task<std::vector<SearchHit>> search(HistorySearch search,
                                                       std::stop_token stop) = 0;
    // Every message, or those of one group; pins are kept.
    virtual QCoro::Task<void> wipe(std::optional<std::string> groupId) = 0;
    // Never fails: a read error answers that there is no pin.
    virtual QCoro::Task<std::optional<std::string>> getPin(std::string deviceId) = 0;
    virtual QCoro::Task<void> setPin(std::string deviceId, std::string signPk) = 0;

    // The documents this device offers, kept so that they outlive the program.
    // Keeping one replaces any kept under its id; reading leaves out rows that do
    // not open; forgetting takes one, or all of them.
    virtual QCoro::Task<void> keepOffer(KeptOffer offer) = 0;
    virtual QCoro::Task<std::vector<KeptOffer>> keptOffers() = 0;
    virtual QCoro::Task<void> forgetOffers(std::optional<std::string> id) = 0;

    // Which messages of each group notify on this device ("all", "mentions",
    // "none"); a group never set is absent. Never fails to read: nothing set.
    virtual QCoro::Task<std::map<std::string, std::string>> notificationModes() = 0;
    virtual QCoro::Task<void> setNotificationMode(std::string groupId, std::string mode) = 0;
};

} // namespace tw::storage
