#pragma once

// Limits of how fast one user, device or channel may go: a bucket per key that
// holds at most `burst` tokens and refills at `perSecond`. In memory and per
// node: behind a proxy that spreads one user over several nodes, each node
// allows the limit.

#include <chrono>
#include <string>
#include <unordered_map>

namespace tw::server {

using LimitClock = std::chrono::steady_clock;

// One key's tokens.
class TokenBucket {
public:
    TokenBucket(double perSecond, double burst, LimitClock::time_point now)
        : m_perSecond(perSecond)
        , m_burst(burst)
        , m_tokens(burst)
        , m_at(now) {}

    // Takes `cost` tokens and gives 0, or takes nothing and gives the whole
    // seconds until it could (at least 1). A cost above the burst is taken from a
    // full bucket, so that nothing is refused for ever.
    int take(double cost, LimitClock::time_point now);
    // Whether it has refilled since its last use: such a bucket can be forgotten.
    [[nodiscard]] bool full(LimitClock::time_point now) const;

private:
    void refill(LimitClock::time_point now);

    double m_perSecond;
    double m_burst;
    double m_tokens;
    LimitClock::time_point m_at;
};

class RateLimiter {
public:
    RateLimiter(double perSecond, double burst)
        : m_perSecond(perSecond)
        , m_burst(burst) {}

    // As TokenBucket::take, for the bucket of `key`.
    int admit(const std::string& key, double cost, LimitClock::time_point now);
    [[nodiscard]] std::size_t keysHeld() const { return m_buckets.size(); }

private:
    double m_perSecond;
    double m_burst;
    std::unordered_map<std::string, TokenBucket> m_buckets;
    std::size_t m_sweepAt = 1024;
};

} // namespace tw::server
