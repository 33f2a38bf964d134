#include "server/store/deliveries.h"

#include <algorithm>
#include <optional>

namespace tw::server::store {

namespace {

constexpr std::size_t kQueueColumns = 10;
constexpr std::size_t kRowsPerStatement = 50;
constexpr std::size_t kIdsPerStatement = 50;

// The columns a copy is read from, in the order `copyOf` reads them.
constexpr std::string_view kColumns =
    "message_id, group_id, sender_device_id, nonce, ciphertext, signature, sender_user_id,"
    " wrapped_key, created_at";

crypto::Delivery copyOf(const sql::Rows& row) {
    return crypto::Delivery{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4),
                            row.text(5), row.text(7), row.text(6), row.text(8)};
}

std::string text(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

} // namespace

bool Deliveries::queue(const std::vector<QueuedCopy>& copies) {
    // A few statements rather than one a row: on a database across the network
    // every statement is a round trip. The queue's own key (device, message)
    // finds exactly the rows a post would replace.
    std::vector<sql::Arg> rows;
    const auto flush = [&] {
        const std::size_t count = rows.size() / kQueueColumns;
        if (count == 0) {
            return true;
        }
        const std::string statement =
            "INSERT INTO deliveries (device_id, message_id, group_id, sender_user_id,"
            " sender_device_id, nonce, ciphertext, signature, wrapped_key, created_at) VALUES " +
            sql::valueRows(count, kQueueColumns) +
            " ON CONFLICT (device_id, message_id) DO UPDATE SET group_id = excluded.group_id,"
            " sender_user_id = excluded.sender_user_id, nonce = excluded.nonce,"
            " ciphertext = excluded.ciphertext, signature = excluded.signature,"
            " wrapped_key = excluded.wrapped_key, created_at = excluded.created_at"
            " WHERE deliveries.sender_device_id = excluded.sender_device_id";
        // A row that another sender's delivery kept out changes nothing.
        const bool all = m_db.execute(statement, rows) == static_cast<std::int64_t>(count);
        rows.clear();
        return all;
    };
    for (const QueuedCopy& copy : copies) {
        const crypto::Delivery& d = copy.delivery;
        rows.insert(rows.end(), {copy.deviceId, d.id, d.groupId, text(d.senderUserId),
                                 d.senderDeviceId, text(d.nonce), text(d.ciphertext),
                                 text(d.signature), text(d.wrappedKey), text(d.createdAt)});
        if (rows.size() == kRowsPerStatement * kQueueColumns && !flush()) {
            return false;
        }
    }
    return flush();
}

std::vector<crypto::Delivery> Deliveries::page(const std::string& deviceId,
                                               const std::string& since, int limit) {
    sql::Rows row = m_db.query(
        "SELECT " + std::string(kColumns) +
            " FROM deliveries WHERE device_id = ? AND created_at > ? ORDER BY seq LIMIT ?",
        {deviceId, since, limit});
    std::vector<crypto::Delivery> page;
    while (row.next()) {
        page.push_back(copyOf(row));
    }
    return page;
}

std::vector<QueuedCopy> Deliveries::ofMessage(const std::string& messageId,
                                              const std::vector<std::string>& deviceIds) {
    std::vector<QueuedCopy> found;
    // One statement text for every part: a short last part repeats its last device.
    static const std::string select = "SELECT " + std::string(kColumns) +
                                      ", device_id FROM deliveries WHERE message_id = ? AND"
                                      " device_id IN (" +
                                      sql::placeholders(kRowsPerStatement) + ")";
    for (std::size_t start = 0; start < deviceIds.size(); start += kRowsPerStatement) {
        std::vector<sql::Arg> args{messageId};
        for (std::size_t at = start; at < start + kRowsPerStatement; ++at) {
            args.emplace_back(deviceIds[std::min(at, deviceIds.size() - 1)]);
        }
        sql::Rows row = m_db.query(select, args);
        while (row.next()) {
            found.push_back({row.text(9), copyOf(row)});
        }
    }
    return found;
}

std::int64_t Deliveries::acknowledge(const std::string& deviceId,
                                     const std::vector<std::string>& messageIds) {
    // A few statements of one text each: a short last part repeats its last id.
    static const std::string remove =
        "DELETE FROM deliveries WHERE device_id = ? AND message_id IN (" +
        sql::placeholders(kIdsPerStatement) + ")";
    std::int64_t removed = 0;
    std::optional<sql::Transaction> transaction; // one statement is atomic by itself
    if (messageIds.size() > kIdsPerStatement) {
        transaction.emplace(m_db);
    }
    for (std::size_t start = 0; start < messageIds.size(); start += kIdsPerStatement) {
        std::vector<sql::Arg> args{deviceId};
        for (std::size_t at = start; at < start + kIdsPerStatement; ++at) {
            args.emplace_back(messageIds[std::min(at, messageIds.size() - 1)]);
        }
        removed += m_db.execute(remove, args);
    }
    if (transaction) {
        transaction->commit();
    }
    return removed;
}

void Deliveries::removeForDevice(const std::string& deviceId) {
    m_db.execute("DELETE FROM deliveries WHERE device_id = ?", {deviceId});
}

void Deliveries::purgeBefore(const std::string& time) {
    m_db.execute("DELETE FROM deliveries WHERE created_at <= ?", {time});
}

std::int64_t Deliveries::count() {
    return m_db.firstInteger("SELECT count(*) FROM deliveries").value_or(0);
}

} // namespace tw::server::store
