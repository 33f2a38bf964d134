#pragma once

// The node's figures, written in the Prometheus text format for an address that
// only the administrators reach. Nothing of a message is counted but that it
// passed and its size: the server never sees content.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tw::server {

// Durations in seconds, in buckets from half a millisecond to ten seconds.
class DurationHistogram {
public:
    static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,   0.1,   0.25,   0.5,   1.0,  10.0};

    void observe(std::chrono::nanoseconds duration);
    // Its lines under `name`, each with `labels` ("route=\"...\"" or empty).
    void write(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::array<std::uint64_t, kBounds.size()> m_buckets{};
    std::uint64_t m_count = 0;
    double m_sum = 0;
};

// What a scrape reads of the node's state as it is then.
struct MetricGauges {
    std::size_t channels = 0;
    std::size_t devicesOnline = 0;
    std::int64_t deliveriesQueued = 0;
};

class Metrics {
public:
    enum class Throttled { SignIn, Posts, PostBytes, Signals, Frames };

    void countPost(std::size_t bytes) {
        ++m_posts;
        m_postBytes += bytes;
    }
    void countDeliveries(std::size_t copies) { m_deliveries += copies; }
    void countAcknowledgements(std::size_t copies) { m_acknowledgements += copies; }
    void countSignInFailure() { ++m_signInFailures; }
    void countThrottled(Throttled kind) { ++m_throttled[static_cast<std::size_t>(kind)]; }
    void countNoticeSent() { ++m_noticesSent; }
    void countNoticeReceived(std::chrono::nanoseconds delay) {
        ++m_noticesReceived;
        m_noticeDelay.observe(delay);
    }
    // `route` as the router knows it: "POST /v1/groups/{}/messages", never an id.
    void observeRequest(const std::string& route, std::chrono::nanoseconds duration) {
        m_requestDuration[route].observe(duration);
    }
    void observeStatement(std::chrono::nanoseconds duration) {
        m_statementDuration.observe(duration);
    }

    [[nodiscard]] std::string render(const MetricGauges& gauges) const;

private:
    std::uint64_t m_posts = 0;
    std::uint64_t m_postBytes = 0;
    std::uint64_t m_deliveries = 0;
    std::uint64_t m_acknowledgements = 0;
    std::uint64_t m_signInFailures = 0;
    std::array<std::uint64_t, 5> m_throttled{};
    std::uint64_t m_noticesSent = 0;
    std::uint64_t m_noticesReceived = 0;
    DurationHistogram m_noticeDelay;
    DurationHistogram m_statementDuration;
    std::map<std::string, DurationHistogram, std::less<>> m_requestDuration;
};

} // namespace tw::server
