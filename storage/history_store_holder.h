#pragma once

#include "storage/history_store.h"

#include <memory>

namespace tw::storage {

// The one slot that holds the signed-in user's store. The client is built before
// any user is known, so it talks to a ForwardingHistoryStore over this slot, and
// filling the slot switches it to another user's store without rebuilding it.
class HistoryStoreHolder {
public:
    void place(std::shared_ptr<HistoryStore> store) { m_store = std::move(store); }
    [[nodiscard]] std::shared_ptr<HistoryStore> store() const { return m_store; }

private:
    std::shared_ptr<HistoryStore> m_store;
};

// Passes every call to the store in the holder at the moment of the call; fails
// with a tw::Error while the holder is empty.
class ForwardingHistoryStore final : public HistoryStore {
public:
    explicit ForwardingHistoryStore(std::shared_ptr<const HistoryStoreHolder> holder);

    QCoro::Task<StoredBatch> addMessages(std::vector<LocalMessage> messages) override;
    QCoro::Task<std::vector<LocalMessage>> addImported(std::vector<LocalMessage> messages) override;
    QCoro::Task<std::vector<LocalMessage>> listMessages(std::string groupId) override;
    QCoro::Task<std::vector<SearchHit>> search(HistorySearch search, std::stop_token stop) override;
    QCoro::Task<void> wipe(std::optional<std::string> groupId) override;
    QCoro::Task<std::optional<std::string>> getPin(std::string deviceId) override;
    QCoro::Task<void> setPin(std::string deviceId, std::string signPk) override;
    QCoro::Task<void> keepOffer(KeptOffer offer) override;
    QCoro::Task<std::vector<KeptOffer>> keptOffers() override;
    QCoro::Task<void> forgetOffers(std::optional<std::string> id) override;
    QCoro::Task<std::map<std::string, std::string>> notificationModes() override;
    QCoro::Task<void> setNotificationMode(std::string groupId, std::string mode) override;
    // The store in the holder now, kept alive by the caller even if the slot is
    // refilled meanwhile; a tw::Error while the holder is empty.
    [[nodiscard]] std::shared_ptr<HistoryStore> resolve() override { return current(); }

private:
    [[nodiscard]] std::shared_ptr<HistoryStore> current() const;

    std::shared_ptr<const HistoryStoreHolder> m_holder;
};

} // namespace tw::storage
