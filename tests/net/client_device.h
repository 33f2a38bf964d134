#pragma once

// One installation of the client for tests: its vault, its data folder, the
// history-store holder and the ServerClient, with every event it emitted.

#include "common/run_task.h"
#include "net/server_client.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tw::test {

class ClientDevice {
public:
    explicit ClientDevice(const std::string& baseUrl, net::ClientTimings policy = {})
        : vault(std::make_shared<storage::Vault>())
        , holder(std::make_shared<storage::HistoryStoreHolder>())
        , client(std::make_unique<net::ServerClient>(
              baseUrl, std::make_shared<storage::ForwardingHistoryStore>(holder), vault,
              "Tarnwell Linux", policy)) {
        client->on([this](const net::ClientEvent& event) { events.push_back(event); });
    }

    // Opens the signed-in user's history, as the start-up flow does after sign-in.
    void openStore() {
        holder->place(
            run(storage::openHistoryStore(vault, client->session()->userId, folder.path())));
    }

    template <typename T>
    [[nodiscard]] std::vector<T> eventsOf() const {
        std::vector<T> found;
        for (const auto& event : events) {
            if (const T* e = std::get_if<T>(&event)) {
                found.push_back(*e);
            }
        }
        return found;
    }

    [[nodiscard]] std::vector<std::string> connectionStates() const {
        std::vector<std::string> states;
        for (const auto& e : eventsOf<net::ConnectionEvent>()) {
            states.push_back(e.state);
        }
        return states;
    }

    QTemporaryDir folder;
    std::shared_ptr<storage::Vault> vault;
    std::shared_ptr<storage::HistoryStoreHolder> holder;
    std::unique_ptr<net::ServerClient> client;
    std::vector<net::ClientEvent> events;
};

} // namespace tw::test
