#pragma once

// The sandbox Mobile Money payments: made pending, settled once their delay has
// passed, read by their payer.

#include "protocol/records.h"
#include "server/sql/database.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::server::store {

struct NewPayment {
    std::string id;
    std::string userId;
    std::string communityName;
    std::string orgName;
    std::string network;
    std::string phone;
    std::int64_t amountXof = 0;
    std::string createdAt;
    std::string dueAt;
};

// What settling a payment needs.
struct DuePayment {
    std::string userId;
    std::string communityName;
    std::string orgName;
    std::string phone;
};

class Payments {
public:
    explicit Payments(sql::Database& db)
        : m_db(db) {}

    void create(const NewPayment& payment);
    // The payment as its payer sees it; nothing for another user's.
    [[nodiscard]] std::optional<protocol::Payment> find(const std::string& id,
                                                        const std::string& userId);
    // A pending payment whose delay has passed at `now`.
    [[nodiscard]] std::optional<DuePayment> due(const std::string& id, const std::string& now);
    // From pending to its outcome; false when another call settled it first.
    [[nodiscard]] bool settle(const std::string& id, bool refused,
                              const std::optional<std::string>& reason);
    // Every pending payment's id and due time.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> pending();

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
