/*
 * Forwards each storage call to whichever store the shared holder contains when the call starts.
 * current() resolves the slot, the call keeps that store in its own coroutine frame, moves its
 * arguments on and awaits the result. A call begun on one store therefore finishes there even if
 * the slot is refilled during the wait; the next call goes to the new one.
 */
#include "storage/history_store_holder.h"

#include "core/error.h"

namespace tw::storage {

ForwardingHistoryStore::ForwardingHistoryStore(std::shared_ptr<const HistoryStoreHolder> holder)
    : m_holder(std::move(holder)) {}

// Treats a null holder and an empty slot alike. Called from a coroutine body, the throw is kept in
// the task and surfaces when the caller awaits it; resolve() throws directly.
std::shared_ptr<HistoryStore> ForwardingHistoryStore::current() const {
    auto store = m_holder ? m_holder->store() : nullptr;
    if (!store) {
        throw Error("Historique local non ouvert : aucune session active");
    }
    return store;
}

QCoro::Task<StoredBatch> ForwardingHistoryStore::addMessages(std::vector<LocalMessage> messages) {
    // This copy of the pointer must live until the await ends: place() may drop the holder's
    // reference while the store is still working.
    const auto store = current();
    co_return co_await store->addMessages(std::move(messages));
}

QCoro::Task<std::vector<LocalMessage>>
ForwardingHistoryStore::addImported(std::vector<LocalMessage> messages) {
    const auto store = current();
    co_return co_await store->addImported(std::move(messages));
}

QCoro::Task<std::vector<LocalMessage>> ForwardingHistoryStore::listMessages(std::string groupId) {
    const auto store = current();
    co_return co_await store->listMessages(std::move(groupId));
}

QCoro::Task<std::vector<SearchHit>> ForwardingHistoryStore::search(HistorySearch search,
                                                                   std::stop_token stop) {
    const auto store = current();
    co_return co_await store->search(std::move(search), std::move(stop));
}

QCoro::Task<void> ForwardingHistoryStore::wipe(std::optional<std::string> groupId) {
    const auto store = current();
    // Awaited even though there is no value to return, so that a failure in the store reaches the
    // caller.
    co_await store->wipe(std::move(groupId));
}

QCoro::Task<std::optional<std::string>> ForwardingHistoryStore::getPin(std::string deviceId) {
    const auto store = current();
    co_return co_await store->getPin(std::move(deviceId));
}

QCoro::Task<void> ForwardingHistoryStore::setPin(std::string deviceId, std::string signPk) {
    const auto store = current();
    co_await store->setPin(std::move(deviceId), std::move(signPk));
}

QCoro::Task<void> ForwardingHistoryStore::keepOffer(KeptOffer offer) {
    const auto store = current();
    co_await store->keepOffer(std::move(offer));
}

QCoro::Task<std::vector<KeptOffer>> ForwardingHistoryStore::keptOffers() {
    const auto store = current();
    co_return co_await store->keptOffers();
}

QCoro::Task<void> ForwardingHistoryStore::forgetOffers(std::optional<std::string> id) {
    const auto store = current();
    co_await store->forgetOffers(std::move(id));
}

QCoro::Task<std::map<std::string, std::string>> ForwardingHistoryStore::notificationModes() {
    const auto store = current();
    co_return co_await store->notificationModes();
}

QCoro::Task<void> ForwardingHistoryStore::setNotificationMode(std::string groupId,
                                                              std::string mode) {
    const auto store = current();
    co_await store->setNotificationMode(std::move(groupId), std::move(mode));
}

} // namespace tw::storage
