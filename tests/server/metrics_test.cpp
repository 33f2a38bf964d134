// The node's figures: the text format a scraper reads, and the counters moving
// with what the node does, on an address apart from the public port.

#include "server/metrics.h"
#include "server_fixture.h"

#include <QNetworkReply>

#include <gtest/gtest.h>
#include <regex>

using tw::Json;
using tw::server::Metrics;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

// The value of one sample line ("name{labels} value"), or -1 when it is absent.
double sampleOf(const std::string& text, const std::string& series) {
    // The trailing space makes the name match in full, so a series whose name merely begins the
    // same way is not taken for it.
    const std::string start = series + " ";
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        // Only a match at the start of a line is a sample. In "# TYPE tarnwell_posts_total
        // counter" the name also appears, but after a space, and reading a number from "counter"
        // would throw.
        if (at == 0 || text[at - 1] == '\n') {
            return std::stod(text.substr(at + start.size()));
        }
    }
    // The samples read here are never negative, so a test for at least 0 also proves that the
    // series exists.
    return -1;
}

} // namespace

// Each bucket counts every request up to its bound, the smaller ones included. Of 0.3 ms, 20 ms
// and 30 s, one is within 0.0005, still one within 0.01, two within 0.025 and within 10, and all
// three only within +Inf. The sum is 0.0003 + 0.02 + 30 = 30.0203 seconds.
TEST(Metrics, HistogramsAreCumulativeAndLabelsEscaped) {
    Metrics metrics;
    metrics.observeRequest("GET /v1/\"odd\"\\path", 300us);
    metrics.observeRequest("GET /v1/\"odd\"\\path", 20ms);
    metrics.observeRequest("GET /v1/\"odd\"\\path", 30s); // beyond every bound
    // The three figures are gauges supplied at rendering time: channels, devices online and
    // deliveries queued, in that order.
    const std::string text = metrics.render({3, 2, 7});
    // A raw string, so the backslashes are those of the output: a quote becomes \" and a backslash
    // becomes a double one.
    const std::string route = R"(route="GET /v1/\"odd\"\\path")";
    const std::string bucket = "tarnwell_http_request_duration_seconds_bucket{" + route;
    EXPECT_EQ(sampleOf(text, bucket + ",le=\"0.0005\"}"), 1);
    EXPECT_EQ(sampleOf(text, bucket + ",le=\"0.01\"}"), 1);
    EXPECT_EQ(sampleOf(text, bucket + ",le=\"0.025\"}"), 2);
    EXPECT_EQ(sampleOf(text, bucket + ",le=\"10\"}"), 2);
    EXPECT_EQ(sampleOf(text, bucket + ",le=\"+Inf\"}"), 3);
    EXPECT_EQ(sampleOf(text, "tarnwell_http_request_duration_seconds_count{" + route + "}"), 3);
    EXPECT_NEAR(sampleOf(text, "tarnwell_http_request_duration_seconds_sum{" + route + "}"),
                30.0203, 1e-6);
    EXPECT_EQ(sampleOf(text, "tarnwell_realtime_channels"), 3);
    EXPECT_EQ(sampleOf(text, "tarnwell_devices_online"), 2);
    EXPECT_EQ(sampleOf(text, "tarnwell_deliveries_queued"), 7);
    // Every series is announced with its type before its samples.
    const std::regex line(R"(^(# (HELP|TYPE) [a-z_]+ .+|[a-z_]+(\{[^}]*\})? [-+0-9.e]+)$)");
    std::istringstream lines(text);
    // regex_match must cover the whole line, so an empty line or trailing text fails as well.
    for (std::string each; std::getline(lines, each);) {
        EXPECT_TRUE(std::regex_match(each, line)) << each;
    }
}

class MetricsTest : public ServerTest {
protected:
    void SetUp() override {
        // Set before the base class starts the server. Port 0 lets the system pick a free port,
        // which scrape() then reads back from metricsPort().
        config.metricsListen = tw::server::ListenAddress{QHostAddress::LocalHost, 0};
        ServerTest::SetUp();
    }

    // Fetches a path from the metrics address, not the public port that call() uses, and leaves
    // the HTTP status in lastStatus.
    std::string scrape(const QString& path = QStringLiteral("/metrics")) {
        QNetworkReply* reply = network.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(*server->metricsPort()).arg(path))));
        // The request is asynchronous, so the reply must finish before it is read. After a timeout
        // there is no status attribute, and toInt() turns that into 0.
        waitUntil([reply] { return reply->isFinished(); }, 10000);
        lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::string text = reply->readAll().toStdString();
        // The caller owns the reply of a QNetworkAccessManager and has to release it.
        reply->deleteLater();
        return text;
    }

    int lastStatus = 0;
};

// One scrape before and one after a known set of actions: one post to one device, one
// acknowledgement and one failed sign-in.
TEST_F(MetricsTest, CountersMoveWithWhatTheNodeDoesAndStayOffThePublicPort) {
    ASSERT_TRUE(server->metricsPort().has_value());
    const std::string before = scrape();
    EXPECT_EQ(lastStatus, 200);
    // The series must be there before anything has happened; a missing one would read as -1.
    for (const char* name :
         {"tarnwell_realtime_channels", "tarnwell_devices_online", "tarnwell_deliveries_queued",
          "tarnwell_posts_total", "tarnwell_deliveries_total", "tarnwell_acknowledgements_total",
          "tarnwell_sign_in_failures_total", "tarnwell_node_notices_sent_total",
          "tarnwell_node_notices_received_total"}) {
        EXPECT_GE(sampleOf(before, name), 0) << name;
    }
    EXPECT_EQ(sampleOf(before, "tarnwell_posts_total"), 0);

    const TestUser alice = registerUser("alice");
    const TestUser bob = registerUser("bob");
    const std::string groupId = groupWith(alice, {bob}).id;
    // The open channel makes Bob's device count as online, and must stay open until the second
    // scrape.
    RealtimeClient channel(port);
    channel.hello(bob.token);
    ASSERT_TRUE(channel.next("ready"));
    const Response posted = post(alice, groupId, {bob.deviceId});
    ASSERT_EQ(posted.status, 201) << posted.body.dump();
    ASSERT_TRUE(channel.next("delivery"));
    ASSERT_EQ(call("POST", "/v1/inbox/ack", Json{{"ids", {posted.body["id"]}}}, bob.token).status,
              200);
    // The password is wrong on purpose, to move the sign-in failure counter by one.
    EXPECT_EQ(call("POST", "/v1/auth/login",
                   Json{{"username", "bob"},
                        {"password", "pas le bon"},
                        {"device",
                         {{"name", "PC"}, {"signPk", bob.keys.signPk}, {"boxPk", bob.keys.boxPk}}}})
                  .status,
              401);

    const std::string after = scrape();
    EXPECT_EQ(sampleOf(after, "tarnwell_posts_total"), 1);
    EXPECT_GT(sampleOf(after, "tarnwell_post_bytes_total"), 100);
    EXPECT_EQ(sampleOf(after, "tarnwell_deliveries_total"), 1);
    EXPECT_EQ(sampleOf(after, "tarnwell_acknowledgements_total"), 1);
    EXPECT_EQ(sampleOf(after, "tarnwell_sign_in_failures_total"), 1);
    EXPECT_EQ(sampleOf(after, "tarnwell_realtime_channels"), 1);
    EXPECT_EQ(sampleOf(after, "tarnwell_devices_online"), 1);
    // The route label holds the pattern with {} in place of the group id, so the number of series
    // does not grow with the number of groups.
    EXPECT_EQ(sampleOf(after, "tarnwell_http_request_duration_seconds_count{route=\"POST "
                              "/v1/groups/{}/messages\"}"),
              1);
    // How many statements these actions take is not fixed, so only growth is checked.
    EXPECT_GT(sampleOf(after, "tarnwell_db_statement_duration_seconds_count"),
              sampleOf(before, "tarnwell_db_statement_duration_seconds_count"));
    // The copy was acknowledged; the queue's gauge is counted again every 30 s.
    EXPECT_GE(sampleOf(after, "tarnwell_deliveries_queued"), 0);

    EXPECT_EQ(call("GET", "/metrics").status, 404);
    // The metrics address answers 404 for a path other than its own.
    scrape(QStringLiteral("/other"));
    EXPECT_EQ(lastStatus, 404);
}
