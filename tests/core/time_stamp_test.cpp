// Time stamps read fast in their usual form, and by Qt in any other ISO form.

#include "core/time_stamp.h"

#include <gtest/gtest.h>

TEST(TimeStamp, MillisecondsOfEveryFormAgreeWithQt) {
    const std::vector<std::string> stamps{
        "1970-01-01T00:00:00.000Z",      "2026-03-02T09:00:00.000Z", "2028-02-29T23:59:59.999Z",
        "2026-03-02T10:00:00.000+01:00", // another form: read by Qt
        "2026-03-02T09:00:00Z",
    };
    for (const std::string& stamp : stamps) {
        const auto ms = tw::isoTimeMs(stamp);
        ASSERT_TRUE(ms) << stamp;
        EXPECT_EQ(*ms, tw::parseIsoTime(stamp).toMSecsSinceEpoch()) << stamp;
    }
    for (const char* bad : {"", "hier", "2026-02-30T09:00:00.000Z", "2026-03-02T09:00:00.00xZ"}) {
        EXPECT_FALSE(tw::isoTimeMs(bad)) << bad;
    }
}
