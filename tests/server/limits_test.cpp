// How fast one user, device or channel may go: buckets that refill, and what the
// server answers beyond them.

#include "server/rate_limiter.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

using tw::Json;
using tw::server::LimitClock;
using tw::server::RateLimiter;
using tw::server::TokenBucket;
using namespace tw::test;
using namespace std::chrono_literals;

TEST(RateLimiter, ABurstThenTheSustainedRateAndTheWaitInWholeSeconds) {
    const LimitClock::time_point start{};
    TokenBucket bucket(2, 4, start); // 2 a second, 4 at once
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bucket.take(1, start), 0) << i;
    }
    EXPECT_EQ(bucket.take(1, start), 1); // half a second away: told 1
    EXPECT_EQ(bucket.take(1, start + 500ms), 0);
    EXPECT_EQ(bucket.take(3, start + 500ms), 2); // 3 tokens at 2 a second
    EXPECT_FALSE(bucket.full(start + 1s));
    EXPECT_TRUE(bucket.full(start + 3s));
    // A cost above the burst waits for a full bucket, never for ever.
    EXPECT_EQ(bucket.take(10, start + 3s), 0);
    EXPECT_EQ(bucket.take(10, start + 3s), 2);

    RateLimiter perUser(1, 1);
    EXPECT_EQ(perUser.admit("awa", 1, start), 0);
    EXPECT_EQ(perUser.admit("awa", 1, start), 1);
    EXPECT_EQ(perUser.admit("bob", 1, start), 0); // each key its own bucket
    // Refilled buckets are forgotten once many are held: memory follows who is active.
    for (int i = 0; i < 1500; ++i) {
        (void)perUser.admit("early-" + std::to_string(i), 1, start + 10s);
    }
    for (int i = 0; i < 600; ++i) {
        (void)perUser.admit("late-" + std::to_string(i), 1, start + 20s);
    }
    EXPECT_LT(perUser.keysHeld(), 700u);
    EXPECT_EQ(perUser.admit("late-1", 1, start + 20s), 1); // a bucket in use is kept
}

class LimitsTest : public ServerTest {
protected:
    void SetUp() override {
        config.limits.postsPerSecond = 1;
        config.limits.postBurst = 3;
        config.limits.framesPerSecond = 2;  // 8 at once
        config.limits.signalsPerSecond = 1; // 4 at once
        ServerTest::SetUp();
    }
};

TEST_F(LimitsTest, PostsBeyondTheBurstAreRefusedWithRetryAfterForThatUserOnly) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const std::string group = groupWith(awa, {bob}).id;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post(awa, group, {bob.deviceId}).status, 201) << i;
    }
    const Response refused = post(awa, group, {bob.deviceId});
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body["error"], "RATE_LIMITED");
    EXPECT_EQ(refused.retryAfter, "1");
    EXPECT_EQ(queuedFor("bob"), 3); // nothing of the refused post was kept
    EXPECT_EQ(post(bob, group, {awa.deviceId}).status, 201);
    EXPECT_NE(
        server->core().metrics().render({}).find("tarnwell_throttled_total{limit=\"posts\"} 1"),
        std::string::npos);
}

TEST_F(LimitsTest, FramesAndSignalsBeyondTheirRateAreDroppedAndCounted) {
    const TestUser awa = registerUser("awa");
    const TestUser bob = registerUser("bob");
    const std::string group = groupWith(awa, {bob}).id;
    RealtimeClient awaChannel(port);
    RealtimeClient bobChannel(port);
    awaChannel.hello(awa.token);
    bobChannel.hello(bob.token);
    ASSERT_TRUE(awaChannel.next("ready"));
    ASSERT_TRUE(bobChannel.next("ready"));
    // Seven frames after the hello: four signals pass, three are dropped.
    for (int i = 0; i < 7; ++i) {
        awaChannel.send(Json{{"type", "signal"},
                             {"toDeviceId", bob.deviceId},
                             {"groupId", group},
                             {"payload", {{"n", i}}}});
    }
    for (int i = 0; i < 4; ++i) {
        const auto signal = bobChannel.next("signal");
        ASSERT_TRUE(signal.has_value()) << i;
        EXPECT_EQ((*signal)["payload"]["n"], i);
    }
    EXPECT_TRUE(bobChannel.quiet("signal"));
    EXPECT_NE(
        server->core().metrics().render({}).find("tarnwell_throttled_total{limit=\"signals\"} 3"),
        std::string::npos);
    // Frames of any kind count: the channel spent its burst, and refills at 2 a second.
    const auto dropped = [&] {
        const std::string text = server->core().metrics().render({});
        const std::string series = "tarnwell_throttled_total{limit=\"frames\"} ";
        return std::stoi(text.substr(text.find(series) + series.size()));
    };
    for (int i = 0; i < 20; ++i) {
        awaChannel.send(Json{{"type", "ping"}});
    }
    ASSERT_TRUE(waitUntil([&] { return dropped() >= 18; }));
    EXPECT_LE(dropped(), 20);
}
