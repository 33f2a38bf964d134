#pragma once

#include <algorithm>
#include <cstdint>

namespace tw::net {

// How long a device waits before opening its channel again: the delay doubles from
// the first to the longest, and each wait falls somewhere in the second half of its
// delay, so that the devices a stopping node drops together do not all come back
// in the same instant.
class ReconnectBackoff {
public:
    ReconnectBackoff(int firstMs, int longestMs)
        : m_firstMs(firstMs)
        , m_longestMs(longestMs)
        , m_delayMs(firstMs) {}

    // The next wait in milliseconds; `random` is any evenly drawn 32-bit number.
    int next(std::uint32_t random) {
        const int half = m_delayMs / 2;
        const int wait =
            half + static_cast<int>(random % static_cast<std::uint32_t>(m_delayMs - half + 1));
        m_delayMs = std::min(m_delayMs * 2, m_longestMs);
        return wait;
    }
    // The channel opened: the next loss starts from the first delay again.
    void reset() { m_delayMs = m_firstMs; }

private:
    int m_firstMs;
    int m_longestMs;
    int m_delayMs;
};

} // namespace tw::net
