#pragma once

// Accounts and their sessions: who may sign in, with which password hash, and
// which session tokens (by digest) stand for which device.

#include "protocol/records.h"
#include "server/sql/database.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::server::store {

struct NewAccount {
    std::string id;
    std::string username;
    std::string displayName;
    std::string passwordHash;
    bool superAdmin = false;
    std::string createdAt;
};

// What a sign-in checks.
struct Credentials {
    std::string userId;
    std::string passwordHash;
    std::string status; // "active" or "suspended"
};

struct Profile {
    std::string username;
    std::string displayName;
    bool superAdmin = false;
};

// A session's token digest stands for this user and device.
struct SessionOwner {
    std::string userId;
    std::string deviceId;
};

class Accounts {
public:
    explicit Accounts(sql::Database& db)
        : m_db(db) {}

    // False when the name is taken (by two nodes at once too).
    [[nodiscard]] bool create(const NewAccount& account);
    [[nodiscard]] std::optional<Credentials> credentials(const std::string& username);
    [[nodiscard]] std::optional<std::string> idOf(const std::string& username);
    [[nodiscard]] std::optional<Profile> profile(const std::string& userId);
    [[nodiscard]] std::optional<std::string> displayName(const std::string& userId);
    // Nothing for an unknown user.
    [[nodiscard]] std::optional<bool> isSuperAdmin(const std::string& userId);
    void makeSuperAdmin(const std::string& username);
    void setStatus(const std::string& userId, const std::string& status);
    // A new password, the failures of the old one forgotten.
    void resetPassword(const std::string& userId, const std::string& passwordHash);
    // Every account, oldest first, as the super-administrator's overview shows it.
    [[nodiscard]] std::vector<protocol::AdminUser> all();

    void openSession(const std::string& tokenHash, const std::string& userId,
                     const std::string& deviceId, const std::string& now);
    // Only while the user is active and the device not revoked.
    [[nodiscard]] std::optional<SessionOwner> session(const std::string& tokenHash);
    void closeSession(const std::string& tokenHash);
    void closeSessionsOfUser(const std::string& userId);
    void closeSessionsOfDevice(const std::string& deviceId);

private:
    sql::Database& m_db;
};

} // namespace tw::server::store
