#include "net/reconnect_backoff.h"

#include <gtest/gtest.h>

using tw::net::ReconnectBackoff;

// Each wait lies in the second half of a delay that doubles up to the longest;
// the random draw spreads the devices over that half, and a success starts over.
TEST(ReconnectBackoff, WaitsSpreadOverTheSecondHalfOfADoublingDelay) {
    const struct {
        std::uint32_t random;
        int expected;
    } lowest[] = {{0, 500}, {0, 1000}, {0, 2000}, {0, 4000}, {0, 5000}, {0, 5000}};
    ReconnectBackoff backoff(1000, 10000);
    for (const auto& c : lowest) {
        EXPECT_EQ(backoff.next(c.random), c.expected);
    }
    backoff.reset();
    EXPECT_EQ(backoff.next(500), 1000);  // the top of the first delay
    EXPECT_EQ(backoff.next(1001), 1000); // 1001 % 1001 = 0: the bottom of the second
    EXPECT_EQ(backoff.next(0xFFFFFFFFu), 2000 + 0xFFFFFFFFu % 2001);
}
