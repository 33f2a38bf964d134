/*
 * Turns the node's counters, and the gauges handed in by the caller, into one text in the
 * Prometheus format. Small helpers append description lines and samples to a shared string, and
 * render calls them one metric family after another. DurationHistogram keeps a count per bucket
 * and adds the counts up only when it writes them. The figures are plain integers and doubles
 * without a lock, so counting and rendering must not run on different threads at once.
 */
#include "server/metrics.h"

#include <cstdio>

namespace tw::server {

namespace {

// Nine significant digits print the bucket bounds as they are written in the header, 0.0005 as
// 0.0005 and 10.0 as 10. Bigger figures take the exponent form: 1234567890 becomes 1.23456789e+09.
std::string number(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.9g", value);
    return text.data();
}

// Must come once per family, before its samples, even when several label sets share the name. The
// help text is not escaped, so it must hold no line break or backslash.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels go in as they are, so their values must be escaped beforehand. Empty labels leave out
// the braces: `name 5` against `name{limit="posts"} 5`.
void sample(std::string& out, std::string_view name, std::string_view labels, double value) {
    out.append(name);
    if (!labels.empty()) {
        out.append("{").append(labels).append("}");
    }
    out.append(" ").append(number(value)).append("\n");
}

void single(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            double value) {
    header(out, name, type, help);
    sample(out, name, {}, value);
}

// A label's value with the escapes the text format asks for.
std::string labelValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // A bare quote would end the value early: a"b is written a\"b. A line break becomes a
        // backslash and an n, because a sample has to stay on one line.
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// In the order of Metrics::Throttled, whose values index m_throttled. A new kind needs its place
// in the enum, a name here at the same position and a larger m_throttled.
constexpr std::array<std::string_view, 5> kThrottledKinds = {"sign_in", "posts", "post_bytes",
                                                             "signals", "frames"};

} // namespace

void DurationHistogram::observe(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        // Bounds are inclusive and only the first that fits is counted: 3 ms adds one to the
        // bucket of 0.005, at index 3, and to no other.
        if (seconds <= kBounds[i]) {
            ++m_buckets[i];
            break;
        }
    }
    // Counted outside the loop, so that a duration beyond the last bound is not lost: 12 s enters
    // no bucket but still shows in +Inf, the sum and the count.
    ++m_count;
    m_sum += seconds;
}

// Writes samples only. The caller writes the header first, because the histograms of several
// routes share a single one.
void DurationHistogram::write(std::string& out, std::string_view name,
                              std::string_view labels) const {
    const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        // The format wants each bucket to include the smaller ones. After one duration of 3 ms and
        // one of 40 ms, the lines read 0 up to le="0.0025", 1 from "0.005" to "0.025", and 2 from
        // "0.05" on.
        cumulative += m_buckets[i];
        sample(out, std::string(name) + "_bucket", prefix + "le=\"" + number(kBounds[i]) + "\"",
               static_cast<double>(cumulative));
    }
    // Taken from m_count, as is the _count line, so the two agree as the format requires.
    sample(out, std::string(name) + "_bucket", prefix + "le=\"+Inf\"",
           static_cast<double>(m_count));
    sample(out, std::string(name) + "_sum", labels, m_sum);
    sample(out, std::string(name) + "_count", labels, static_cast<double>(m_count));
}

std::string Metrics::render(const MetricGauges& gauges) const {
    std::string out;
    single(out, "tarnwell_realtime_channels", "gauge", "Realtime channels open on this node.",
           static_cast<double>(gauges.channels));
    single(out, "tarnwell_devices_online", "gauge",
           "Devices with a signed-in realtime channel on this node.",
           static_cast<double>(gauges.devicesOnline));
    single(out, "tarnwell_deliveries_queued", "gauge",
           "Message copies waiting for their device (all nodes), counted every 30 s.",
           static_cast<double>(gauges.deliveriesQueued));
    single(out, "tarnwell_posts_total", "counter", "Messages posted to this node.",
           static_cast<double>(m_posts));
    single(out, "tarnwell_post_bytes_total", "counter",
           "Bytes of sealed messages posted to this node.", static_cast<double>(m_postBytes));
    single(out, "tarnwell_deliveries_total", "counter",
           "Message copies queued by this node, one per receiving device.",
           static_cast<double>(m_deliveries));
    single(out, "tarnwell_acknowledgements_total", "counter",
           "Message copies acknowledged by their device on this node.",
           static_cast<double>(m_acknowledgements));
    single(out, "tarnwell_sign_in_failures_total", "counter",
           "Sign-ins refused for a wrong name or password.", static_cast<double>(m_signInFailures));
    header(out, "tarnwell_throttled_total", "counter",
           "Requests answered 429 and realtime frames dropped, by limit.");
    // Every kind is written even at zero, so each series exists from the first scrape.
    for (std::size_t i = 0; i < kThrottledKinds.size(); ++i) {
        sample(out, "tarnwell_throttled_total", "limit=\"" + std::string(kThrottledKinds[i]) + "\"",
               static_cast<double>(m_throttled[i]));
    }
    single(out, "tarnwell_node_notices_sent_total", "counter",
           "Events this node told the other nodes of.", static_cast<double>(m_noticesSent));
    single(out, "tarnwell_node_notices_received_total", "counter",
           "Events of the other nodes applied here.", static_cast<double>(m_noticesReceived));
    header(out, "tarnwell_node_notice_delay_seconds", "histogram",
           "From an event's sealing on another node to its reading here.");
    m_noticeDelay.write(out, "tarnwell_node_notice_delay_seconds", {});
    header(out, "tarnwell_db_statement_duration_seconds", "histogram",
           "Time of each database statement.");
    m_statementDuration.write(out, "tarnwell_db_statement_duration_seconds", {});
    header(out, "tarnwell_http_request_duration_seconds", "histogram",
           "Time to answer each request, by route.");
    // A route appears once a request on it has been observed; before that the family has only its
    // header. The map is sorted, so the order of routes is stable from one scrape to the next.
    for (const auto& [route, histogram] : m_requestDuration) {
        histogram.write(out, "tarnwell_http_request_duration_seconds",
                        "route=\"" + labelValue(route) + "\"");
    }
    return out;
}

} // namespace tw::server
