#pragma once

// The delivery queue: one sealed copy of each message for each device, kept under
// (device, message) until that device acknowledges it or it expires.

#include "crypto/records.h"
#include "server/sql/database.h"

#include <string>
#include <utility>
#include <vector>

namespace tw::server::store {

// One queued copy: a message's envelope with one device's wrapped key.
struct QueuedCopy {
    std::string deviceId;
    crypto::Delivery delivery;
};

class Deliveries {
public:
    explicit Deliveries(sql::Database& db)
        : m_db(db) {}

    // Queues every copy (run inside a transaction). A copy under the same device
    // and message from the same sending device replaces the earlier one (a post
    // sent again after its answer was lost); one from another sender is never
    // replaced: false then, and the caller rolls back.
    [[nodiscard]] bool queue(const std::vector<QueuedCopy>& copies);
    // The device's oldest copies made after `since`, at most `limit`.
    [[nodiscard]] std::vector<crypto::Delivery> page(const std::string& deviceId,
                                                     const std::string& since, int limit);
    // The copies of one message for these devices, with their device.
    [[nodiscard]] std::vector<QueuedCopy> ofMessage(const std::string& messageId,
                                                    const std::vector<std::string>& deviceIds);
    // Gives how many copies it removed.
    std::int64_t acknowledge(const std::string& deviceId,
                             const std::vector<std::string>& messageIds);
    void removeForDevice(const std::string& deviceId);
    void purgeBefore(const std::string& time);
    [[nodiscard]] std::int64_t count();

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
