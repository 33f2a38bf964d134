#include "server/store/payments.h"

namespace tw::server::store {

void Payments::create(const NewPayment& p) {
    m_db.execute("INSERT INTO payments VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', NULL, ?, ?)",
                 {p.id, p.userId, p.communityName, p.orgName, p.network, p.phone, p.amountXof,
                  p.createdAt, p.dueAt});
}

std::optional<protocol::Payment> Payments::find(const std::string& id, const std::string& userId) {
    sql::Rows row = m_db.query("SELECT id, status, amount_xof, phone, community_name,"
                               " failure_reason FROM payments WHERE id = ? AND user_id = ?",
                               {id, userId});
    if (!row.next()) {
        return std::nullopt;
    }
    return protocol::Payment{row.text(0), row.text(1), row.integer(2),
                             row.text(3), row.text(4), row.optionalText(5)};
}

std::optional<DuePayment> Payments::due(const std::string& id, const std::string& now) {
    sql::Rows row = m_db.query("SELECT user_id, community_name, org_name, phone FROM"
                               " payments WHERE id = ? AND status = 'pending' AND due_at <= ?",
                               {id, now});
    if (!row.next()) {
        return std::nullopt;
    }
    return DuePayment{row.text(0), row.text(1), row.text(2), row.text(3)};
}

bool Payments::settle(const std::string& id, bool refused,
                      const std::optional<std::string>& reason) {
    return m_db.execute("UPDATE payments SET status = ?, failure_reason = ? WHERE id = ? AND"
                        " status = 'pending'",
                        {refused ? "failed" : "successful", reason, id}) == 1;
}

std::vector<std::pair<std::string, std::string>> Payments::pending() {
    sql::Rows row = m_db.query("SELECT id, due_at FROM payments WHERE status = 'pending'");
    std::vector<std::pair<std::string, std::string>> found;
    while (row.next()) {
        found.emplace_back(row.text(0), row.text(1));
    }
    return found;
}

} // namespace tw::server::store
