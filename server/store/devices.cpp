#include "server/store/devices.h"

namespace tw::server::store {

void Devices::create(const DeviceRow& d, const std::string& now) {
    m_db.execute("INSERT INTO devices (id, user_id, name, sign_pk, box_pk, created_at,"
                 " last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {d.id, d.userId, d.name, d.signPk, d.boxPk, now, now});
}

bool Devices::holdsKeys(const std::string& deviceId, const std::string& userId,
                        const std::string& signPk, const std::string& boxPk) {
    return m_db
        .query("SELECT 1 FROM devices WHERE id = ? AND user_id = ? AND"
               " revoked_at IS NULL AND sign_pk = ? AND box_pk = ?",
               {deviceId, userId, signPk, boxPk})
        .next();
}

void Devices::rename(const std::string& deviceId, const std::string& name, const std::string& now) {
    m_db.execute("UPDATE devices SET name = ?, last_seen_at = ? WHERE id = ?",
                 {name, now, deviceId});
}

void Devices::seen(const std::string& deviceId, const std::string& now) {
    m_db.execute("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now, deviceId});
}

std::vector<DeviceRow> Devices::active(const std::string& userId) {
    sql::Rows row = m_db.query("SELECT id, user_id, name, sign_pk, box_pk, last_seen_at FROM"
                               " devices WHERE user_id = ? AND revoked_at IS NULL"
                               " ORDER BY created_at, id",
                               {userId});
    std::vector<DeviceRow> devices;
    while (row.next()) {
        devices.push_back(DeviceRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4),
                                    row.optionalText(5)});
    }
    return devices;
}

std::optional<std::string> Devices::activeOwner(const std::string& deviceId) {
    return m_db.firstText("SELECT user_id FROM devices WHERE id = ? AND revoked_at IS NULL",
                          {deviceId});
}

bool Devices::revoke(const std::string& deviceId, const std::string& userId,
                     const std::string& now) {
    return m_db.execute("UPDATE devices SET revoked_at = ? WHERE id = ? AND user_id = ? AND"
                        " revoked_at IS NULL",
                        {now, deviceId, userId}) != 0;
}

std::int64_t Devices::activeCount() {
    return m_db.firstInteger("SELECT count(*) FROM devices WHERE revoked_at IS NULL").value_or(0);
}

std::set<std::string> Devices::recipients(const std::string& groupId,
                                          const std::string& senderDeviceId,
                                          const std::optional<std::string>& toUserId) {
    // One query on the hot path of every post, instead of one per member.
    // Two statements rather than one with "(? IS NULL OR …)": a plan made once for
    // every value cannot use the index for that, and PostgreSQL reuses its plans.
    sql::Rows device = toUserId
                           ? m_db.query("SELECT d.id FROM devices d JOIN memberships m"
                                        " ON m.user_id = d.user_id WHERE m.group_id = ?"
                                        " AND d.revoked_at IS NULL AND d.id != ? AND d.user_id = ?",
                                        {groupId, senderDeviceId, *toUserId})
                           : m_db.query("SELECT d.id FROM devices d JOIN memberships m"
                                        " ON m.user_id = d.user_id WHERE m.group_id = ?"
                                        " AND d.revoked_at IS NULL AND d.id != ?",
                                        {groupId, senderDeviceId});
    std::set<std::string> devices;
    while (device.next()) {
        devices.insert(device.text(0));
    }
    return devices;
}

} // namespace tw::server::store
