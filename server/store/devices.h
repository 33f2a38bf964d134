#pragma once

// The devices of each account: their public keys, their names, when they were
// last seen and whether they were revoked.

#include "server/sql/database.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::server::store {

struct DeviceRow {
    std::string id;
    std::string userId;
    std::string name;
    std::string signPk;
    std::string boxPk;
    std::optional<std::string> lastSeenAt;
};

class Devices {
public:
    explicit Devices(sql::Database& db)
        : m_db(db) {}

    void create(const DeviceRow& device, const std::string& now);
    // Whether the device is this user's, not revoked, and has these keys.
    [[nodiscard]] bool holdsKeys(const std::string& deviceId, const std::string& userId,
                                 const std::string& signPk, const std::string& boxPk);
    void rename(const std::string& deviceId, const std::string& name, const std::string& now);
    void seen(const std::string& deviceId, const std::string& now);
    // The user's devices not revoked, oldest first.
    [[nodiscard]] std::vector<DeviceRow> active(const std::string& userId);
    [[nodiscard]] std::optional<std::string> activeOwner(const std::string& deviceId);
    // False when the device is not this user's or already revoked.
    [[nodiscard]] bool revoke(const std::string& deviceId, const std::string& userId,
                              const std::string& now);
    [[nodiscard]] std::int64_t activeCount();
    // The devices a message of the group is sealed for: every active device of
    // every member (or of the one addressed), but the sender's.
    [[nodiscard]] std::set<std::string> recipients(const std::string& groupId,
                                                   const std::string& senderDeviceId,
                                                   const std::optional<std::string>& toUserId);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
