/*
 * Tokens are credited from the time elapsed whenever a bucket is used, so no timer runs, and each
 * key gets its own bucket on first use.
 */
#include "server/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace tw::server {

void TokenBucket::refill(LimitClock::time_point now) {
    if (now > m_at) {
        const double seconds = std::chrono::duration<double>(now - m_at).count();
        m_tokens = std::min(m_burst, m_tokens + seconds * m_perSecond);
        m_at = now;
    }
}

int TokenBucket::take(double cost, LimitClock::time_point now) {
    refill(now);
    // With 2 tokens a second and a burst of 8, a cost of 10 asks for 8; if 3 are left, the wait is
    // 2.5 seconds, given as 3.
    const double needed = std::min(cost, m_burst);
    if (m_tokens >= needed) {
        m_tokens -= needed;
        return 0;
    }
    return std::max(1, static_cast<int>(std::ceil((needed - m_tokens) / m_perSecond)));
}

bool TokenBucket::full(LimitClock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - m_at).count();
    return m_tokens + seconds * m_perSecond >= m_burst;
}

int RateLimiter::admit(const std::string& key, double cost, LimitClock::time_point now) {
    // Memory follows those who are using their allowance now, not all who ever did.
    if (m_buckets.size() >= m_sweepAt) {
        // Dropping a full bucket changes no answer, since a new one starts full. Doubling spaces
        // out the sweeps: if 3,000 buckets remain, the next sweep comes at 6,000.
        std::erase_if(m_buckets, [now](const auto& entry) { return entry.second.full(now); });
        m_sweepAt = std::max<std::size_t>(1024, m_buckets.size() * 2);
    }
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        found = m_buckets.emplace(key, TokenBucket(m_perSecond, m_burst, now)).first;
    }
    return found->second.take(cost, now);
}

} // namespace tw::server
