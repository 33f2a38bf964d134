/*
 * Records links by digest and spends each with a single conditional update, so two simultaneous
 * uses cannot both succeed.
 */
#include "server/store/apk_links.h"

namespace tw::server::store {

void ApkLinks::add(const std::string& tokenHash, const std::string& expiresAt) {
    m_db.execute("INSERT INTO apk_links (token_hash, expires_at) VALUES (?, ?)",
                 {tokenHash, expiresAt});
}

bool ApkLinks::use(const std::string& tokenHash, const std::string& now) {
    // A link expiring exactly at `now` is refused.
    return m_db.execute(
               "UPDATE apk_links SET used = 1 WHERE token_hash = ? AND used = 0 AND expires_at > ?",
               {tokenHash, now}) != 0;
}

} // namespace tw::server::store
