// 10,000 devices on one node: as many idle realtime channels held open from this
// process (Boost.Beast's WebSocket client) against a tarnwell-server process on
// SQLite. Measures, with them all open, the server's memory per channel, the
// post-to-push latency at 1,000 deliveries a second (groups of ten, so nine
// deliveries a post), and the time for every channel to be back after the node is
// stopped and started again, each device waiting as the program's own
// reconnection policy says.

#include "bench/common/guarded_main.h"
#include "core/json.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "net/reconnect_backoff.h"
#include "net/server_client.h"
#include "server/database.h"
#include "server/ids.h"
#include "server/server_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using tw::Json;

namespace {

// Seeds a fresh database, starts the server on it as a child process, and opens the channels on
// one background thread while the main thread posts and measures. The two threads meet in Fleet:
// the poster records each message id and its time, the channels look the id up when a push
// arrives, and an atomic count tells how many channels are ready. The phases build on each other:
// memory is read before and after the channels open, latency is taken with them open, and the
// restart comes last, on the port first given.
constexpr int kDevices = 10'000;
// 10,000 devices make 1,000 groups. kDevices must stay a multiple of this, or seed() gives fewer
// seats than the kDevices channels waited for.
constexpr int kGroupSize = 10;
constexpr int kDeliveriesPerSecond = 1000;
constexpr int kLatencySeconds = 8;
// Applies to each waitFor() call separately, not to the run as a whole.
constexpr auto kDeadline = std::chrono::seconds(120);

struct Seat {
    std::string deviceId;
    std::string token;
};

struct Seeded {
    std::vector<Seat> seats;           // device i is member i % 10 of group i / 10
    std::vector<std::string> groupIds; // one per ten devices
};

// The accounts, devices, sessions and groups written straight into the node's
// database: registering 10,000 accounts through the API would measure the
// password hashing instead.
Seeded seed(const QString& folder) {
    // Runs to its end before the node starts: the core opened here on the folder goes out of scope
    // on return.
    tw::server::ServerConfig config;
    config.dataFolder = folder;
    tw::server::ServerCore core(config, tw::server::openServerDatabase(config));
    // One key pair serves all devices, because the posts carry filler bytes and no channel opens
    // what it receives.
    const auto keys = tw::crypto::generateDeviceKeys();
    Seeded seeded;
    // One transaction around all the rows, so SQLite commits once and not after each statement.
    tw::server::sql::Transaction transaction(core.db());
    const std::string now = core.now();
    for (int g = 0; g < kDevices / kGroupSize; ++g) {
        std::vector<std::string> members;
        for (int m = 0; m < kGroupSize; ++m) {
            const std::string userId = tw::server::newId("usr");
            const std::string name = "banc-" + std::to_string(g) + "-" + std::to_string(m);
            // No password is used to sign in here; the tokens come from openSession() below. A
            // failed account ends the run, as a gap would shift the seat numbers.
            if (!core.accounts().create({userId, name, name, "sans-mot-de-passe", false, now})) {
                throw std::runtime_error("account not created");
            }
            const std::string deviceId = tw::server::newId("dev");
            core.devices().create({deviceId, userId, "Banc", keys.signPk, keys.boxPk, {}}, now);
            // Pushed group by group, so member m of group g is seat g * 10 + m: member 3 of group
            // 12 is seat 123. postPaced() computes the same index.
            seeded.seats.push_back({deviceId, core.openSession(userId, deviceId)});
            members.push_back(userId);
        }
        const std::string community =
            core.createCommunity("Banc " + std::to_string(g), "founding", members.front());
        const std::string group = core.createGroup(community, "Groupe", "groupe", members.front());
        // Starts at 1 because the first member was already given to createGroup().
        for (std::size_t m = 1; m < members.size(); ++m) {
            core.addMember(group, members[m], "member");
        }
        seeded.groupIds.push_back(group);
    }
    transaction.commit();
    return seeded;
}

// The node under test, a process of its own so that its memory is its own.
class Node {
public:
    Node(QString folder, quint16 port)
        : m_folder(std::move(folder))
        , m_port(port) {}
    ~Node() { stop(); }

    // With port 0 the system picks a free port, which is read from the server's output and kept in
    // m_port. A second start() therefore asks for the same port, the one the fleet keeps dialling.
    // Throws if the process ends or 30 seconds pass before an address is printed.
    quint16 start() {
        // Far above the fan-out asked, so that the limits stay out of the figures.
        m_process.start(TW_SERVER_BINARY,
                        {"--data", m_folder, "--port", QString::number(m_port),
                         "--posts-per-second", "100000", "--posts-burst", "100000"});
        static const QRegularExpression address("http://127\\.0\\.0\\.1:(\\d+)");
        QByteArray output;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until && m_process.state() != QProcess::NotRunning) {
            // Short waits let the loop notice an exit or the deadline within about 50 ms.
            m_process.waitForReadyRead(50);
            output += m_process.readAllStandardOutput();
            if (const auto match = address.match(QString::fromUtf8(output)); match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return m_port;
            }
        }
        throw std::runtime_error("server did not start: " + output.toStdString() +
                                 m_process.readAllStandardError().toStdString());
    }
    // SIGTERM, as systemd stops it: channels closed as "going away".
    void stop() {
        // Does nothing when the process is not running, so the destructor may follow an explicit
        // stop().
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(30000);
        }
    }
    // Takes the number from the VmRSS line: for "VmRSS:   5120 kB", dropping the six characters of
    // the label and trimming leaves "5120 kB", which gives 5120. Returns 0 when the file cannot be
    // read or has no such line.
    [[nodiscard]] long rssKiB() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').front().toLong();
            }
        }
        return 0;
    }

private:
    QString m_folder;
    quint16 m_port;
    QProcess m_process;
};

// Every channel, on one thread: open, hello, read until lost, then back after the
// program's own reconnection delay.
class Fleet {
public:
    // Only builds the channels; nothing connects before openAll(). Each channel keeps a reference
    // to this fleet.
    Fleet(const std::vector<Seat>& seats, quint16 port)
        : m_endpoint(asio::ip::make_address("127.0.0.1"), port) {
        for (std::size_t i = 0; i < seats.size(); ++i) {
            m_channels.push_back(std::make_shared<Channel>(*this, seats[i].token));
        }
    }
    // From here on the channels' sockets, timers and flags are touched only by handlers on
    // m_thread, which is why they have no lock.
    void openAll() {
        for (auto& channel : m_channels) {
            asio::post(m_io, [channel] { channel->open(); });
        }
        m_thread = std::thread([this] {
            // Keeps run() from returning when no handler is pending; m_io.stop() in the destructor
            // is what ends the thread.
            auto work = asio::make_work_guard(m_io);
            m_io.run();
        });
    }
    // The flag is set first, so that a channel losing its socket does not plan a new attempt. The
    // closing is posted because sockets belong to the channel thread, and the join comes before
    // the members that thread uses are destroyed.
    ~Fleet() {
        m_stopping = true;
        asio::post(m_io, [this] {
            for (auto& channel : m_channels) {
                channel->shut();
            }
            m_io.stop();
        });
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    [[nodiscard]] int ready() const { return m_ready.load(); }
    // Must be called before the message is sent, since delivered() ignores an id it does not know.
    void expect(const std::string& messageId, Clock::time_point postedAt) {
        const std::scoped_lock lock(m_mutex);
        m_posted[messageId] = postedAt;
    }
    // Gives a copy taken under the lock, so the caller can read it while pushes are still being
    // added.
    [[nodiscard]] std::vector<double> latenciesMs() const {
        const std::scoped_lock lock(m_mutex);
        return m_latenciesMs;
    }

private:
    class Channel : public std::enable_shared_from_this<Channel> {
    public:
        Channel(Fleet& fleet, std::string token)
            : m_fleet(fleet)
            , m_token(std::move(token))
            , m_retry(fleet.m_io)
            , m_deadline(fleet.m_io)
            , m_backoff(tw::net::ClientTimings{}.firstReconnectMs,
                        tw::net::ClientTimings{}.maxReconnectMs) {}

        // One attempt: connect, WebSocket handshake, hello, then the read loop. A step that fails
        // ends in lost(), which plans the next attempt. Each attempt gets a new stream, as a
        // closed one cannot be used again, and the handlers hold a shared pointer that keeps the
        // channel alive until they have run.
        void open() {
            m_socket.emplace(m_fleet.m_io);
            auto self = shared_from_this();
            // As the program: a channel not ready in time is given up and opened again.
            m_deadline.expires_after(
                std::chrono::milliseconds(tw::net::ClientTimings{}.channelOpenMs));
            // Setting a new expiry cancelled the wait of an earlier attempt, which then ends with
            // an error. m_ready is checked as well, because a wait that had already expired when
            // "ready" arrived still completes without one.
            m_deadline.async_wait([self](beast::error_code e) {
                if (!e && !self->m_ready && self->m_socket) {
                    beast::error_code ignored;
                    self->m_socket->next_layer().close(ignored); // its pending step fails: lost()
                }
            });
            m_socket->next_layer().async_connect(m_fleet.m_endpoint, [self](beast::error_code e) {
                if (e) {
                    return self->lost();
                }
                self->m_socket->async_handshake("127.0.0.1", "/v1/ws", [self](beast::error_code e) {
                    if (e) {
                        return self->lost();
                    }
                    // Kept in a member because async_write does not copy its buffer: the text must
                    // live until the write completes.
                    self->m_hello = Json{{"type", "hello"}, {"token", self->m_token}}.dump();
                    self->m_socket->text(true);
                    self->m_socket->async_write(asio::buffer(self->m_hello),
                                                [self](beast::error_code e, std::size_t) {
                                                    if (e) {
                                                        return self->lost();
                                                    }
                                                    self->read();
                                                });
                });
            });
        }
        // Runs on the channel thread. Closes the TCP socket directly, with no WebSocket closing
        // handshake; cancelled timers complete with an error and do nothing.
        void shut() {
            m_retry.cancel();
            m_deadline.cancel();
            if (m_socket) {
                beast::error_code ignored;
                m_socket->next_layer().close(ignored);
            }
        }

    private:
        void read() {
            auto self = shared_from_this();
            m_socket->async_read(m_buffer, [self](beast::error_code e, std::size_t) {
                if (e) {
                    return self->lost();
                }
                const std::string text = beast::buffers_to_string(self->m_buffer.data());
                // Without this the next message would be appended to the one just handled, as the
                // buffer is reused.
                self->m_buffer.consume(self->m_buffer.size());
                self->received(text);
                self->read();
            });
        }
        void received(const std::string& text) {
            const Json frame = tw::json::parseOrDiscard(text);
            if (!frame.is_object()) {
                return;
            }
            const std::string type = frame.value("type", "");
            // The m_ready test keeps a repeated "ready" from counting the channel twice.
            if (type == "ready" && !m_ready) {
                m_deadline.cancel();
                m_ready = true;
                // Only a channel that became ready starts again from the shortest delay; one that
                // connects but fails before that keeps backing off.
                m_backoff.reset();
                ++m_fleet.m_ready;
            } else if (type == "delivery" && frame.contains("delivery")) {
                m_fleet.delivered(frame["delivery"].value("id", ""));
            }
        }
        // The count goes down only for a channel that had been counted, so m_ready stays the
        // number of channels now ready. A failed attempt that never got there just plans the next
        // one.
        void lost() {
            if (m_ready) {
                m_ready = false;
                --m_fleet.m_ready;
            }
            if (m_fleet.m_stopping) {
                return;
            }
            // The generator is shared by all channels without a lock, which works because lost()
            // runs only on the channel thread.
            const int waitMs = m_backoff.next(m_fleet.m_random());
            m_retry.expires_after(std::chrono::milliseconds(waitMs));
            m_retry.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e) {
                    self->open();
                }
            });
        }

        Fleet& m_fleet;
        std::string m_token;
        std::optional<websocket::stream<tcp::socket>> m_socket;
        beast::flat_buffer m_buffer;
        std::string m_hello;
        asio::steady_timer m_retry;
        asio::steady_timer m_deadline;
        tw::net::ReconnectBackoff m_backoff;
        bool m_ready = false;
    };

    void delivered(const std::string& messageId) {
        // Read before taking the lock, so that waiting for the mutex does not count as latency.
        const auto now = Clock::now();
        const std::scoped_lock lock(m_mutex);
        // The entry is kept after a match, because the same id arrives once for each of the nine
        // receivers and each arrival is a sample.
        if (const auto found = m_posted.find(messageId); found != m_posted.end()) {
            m_latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(now - found->second).count());
        }
    }

    asio::io_context m_io;
    tcp::endpoint m_endpoint;
    std::vector<std::shared_ptr<Channel>> m_channels;
    std::thread m_thread;
    // Atomic because the main thread polls it while the channel thread changes it.
    std::atomic<int> m_ready{0};
    std::atomic<bool> m_stopping{false};
    std::mt19937 m_random{std::random_device{}()};
    // Guards the two members below, written by the posting thread and the channel thread. Mutable
    // so that latenciesMs() can lock it while const.
    mutable std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_posted;
    std::vector<double> m_latenciesMs;
};

// Posts at a steady pace over one keep-alive connection, each from the next group's
// next member to the nine others; gives how many were answered 201.
int postPaced(const Seeded& seeded, quint16 port, Fleet& fleet) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    constexpr int kFanOut = kGroupSize - 1;
    // 1,000 × 8 / 9 gives 888 posts, so 7,992 deliveries if all are accepted.
    const int posts = kDeliveriesPerSecond * kLatencySeconds / kFanOut;
    // 1,000,000 × 9 / 1,000 = 9,000 µs between posts.
    const auto interval = std::chrono::microseconds(1'000'000 * kFanOut / kDeliveriesPerSecond);
    const std::string key = tw::crypto::toBase64(QByteArray(80, 'k'));
    const auto start = Clock::now();
    int accepted = 0;
    beast::flat_buffer buffer;
    for (int i = 0; i < posts; ++i) {
        // Each time is counted from the start, not from the previous post, so one slow answer does
        // not lower the pace: late posts follow at once until the schedule is caught up.
        std::this_thread::sleep_until(start + interval * i);
        const int group = i % static_cast<int>(seeded.groupIds.size());
        // The sender moves to the next member after a full turn of the groups: i = 37 gives seat
        // 370, and i = 1,037 would give 371. With 888 posts and 1,000 groups the first turn is not
        // completed, so each sender is the first member of its group.
        const int sender =
            group * kGroupSize + (i / static_cast<int>(seeded.groupIds.size())) % kGroupSize;
        Json keys = Json::object();
        for (int m = 0; m < kGroupSize; ++m) {
            const int device = group * kGroupSize + m;
            // One key for each member but the sender, which makes the nine deliveries.
            if (device != sender) {
                keys[seeded.seats[static_cast<std::size_t>(device)].deviceId] = key;
            }
        }
        const std::string id = tw::crypto::newMessageId();
        const Json body{{"id", id},
                        {"groupId", seeded.groupIds[static_cast<std::size_t>(group)]},
                        {"senderDeviceId", seeded.seats[static_cast<std::size_t>(sender)].deviceId},
                        {"kind", "message"},
                        {"nonce", tw::crypto::toBase64(QByteArray(24, 'n'))},
                        {"ciphertext", tw::crypto::toBase64(QByteArray(200, 'c'))},
                        {"signature", tw::crypto::toBase64(QByteArray(64, 's'))},
                        {"keys", keys}};
        http::request<http::string_body> request{
            http::verb::post,
            "/v1/groups/" + seeded.groupIds[static_cast<std::size_t>(group)] + "/messages", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::authorization,
                    "Bearer " + seeded.seats[static_cast<std::size_t>(sender)].token);
        request.set(http::field::content_type, "application/json");
        request.body() = body.dump();
        request.prepare_payload();
        // Before the write, because a push can reach its channel before the answer to the post is
        // read here. The latency thus includes sending the request and the server's handling of
        // it.
        fleet.expect(id, Clock::now());
        http::write(stream, request);
        http::response<http::string_body> response;
        // Reading the whole answer before the next post keeps the connection usable. The buffer
        // lives across the loop because a read may take in more than one answer's bytes.
        http::read(stream, buffer, response);
        // A refused post is not counted, so the caller expects no deliveries for it.
        accepted += response.result_int() == 201 ? 1 : 0;
    }
    return accepted;
}

// Checks every 10 ms, so a duration measured around it can be about that much too long. Gives
// false once the deadline has passed.
template <typename Condition>
bool waitFor(Condition&& condition) {
    const auto until = Clock::now() + kDeadline;
    while (!condition()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Sorts its own copy. p goes from 0 to 1 and the index is rounded down: for 7,992 values and p =
// 0.99, 0.99 × 7,991 = 7,911.09 gives index 7,911. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both processes hold one descriptor per channel; the node inherits this.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to the hard one, which needs no privilege. Done before the node
    // starts, as a child takes its limits at that moment.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Leaves 1,000 descriptors beyond the channels. Below that the benchmark is skipped with code
    // 0, not failed.
    if (files.rlim_cur < kDevices + 1000) {
        std::printf("(open files limited to %lu: 10,000 channels not measured)\n",
                    static_cast<unsigned long>(files.rlim_cur));
        return 0;
    }

    QTemporaryDir folder;
    const Seeded seeded = seed(folder.path());
    Node node(folder.path(), 0);
    const quint16 port = node.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The baseline subtracted below, so that the figure holds only what the channels add.
    const long idleKiB = node.rssKiB();

    // Declared after the node, so it is destroyed first: on every return from here the channels
    // are shut before the server is stopped.
    Fleet fleet(seeded.seats, port);
    const auto opening = Clock::now();
    fleet.openAll();
    if (!waitFor([&] { return fleet.ready() == kDevices; })) {
        std::printf("  only %d of %d channels ready\n", fleet.ready(), kDevices);
        return 1;
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long openKiB = node.rssKiB();
    std::printf("  %d channels open in %.1f s; server RSS %ld KiB idle, %ld KiB with them\n",
                kDevices, openSeconds, idleKiB, openKiB);
    // An illustration: 10,000 KiB idle and 110,000 KiB with the channels give 10.0 KiB each.
    std::printf("figure server_rss_kib_per_idle_channel %.1f\n",
                static_cast<double>(openKiB - idleKiB) / kDevices);

    const int accepted = postPaced(seeded, port, fleet);
    const std::size_t expected = static_cast<std::size_t>(accepted) * (kGroupSize - 1);
    // The result is not checked: after a timeout the figures are printed from what has arrived,
    // and the return value at the end reports the shortfall.
    waitFor([&] { return fleet.latenciesMs().size() >= expected; });
    const std::vector<double> latencies = fleet.latenciesMs();
    std::printf("  %d posts, %zu of %zu deliveries pushed, p50 %.2f ms\n", accepted,
                latencies.size(), expected, percentile(latencies, 0.50));
    std::printf("figure push_p99_ms_10k_online %.2f\n", percentile(latencies, 0.99));

    // Taken before the stop, so the figure covers the server's shutdown, its start and the
    // devices' waiting times.
    const auto stopped = Clock::now();
    node.stop();
    // Without this wait the one after the restart could still see the old count of 10,000 and end
    // at once.
    waitFor([&] { return fleet.ready() == 0; }); // every device has seen its channel close
    node.start();
    if (!waitFor([&] { return fleet.ready() == kDevices; })) {
        std::printf("  only %d of %d channels back\n", fleet.ready(), kDevices);
        return 1;
    }
    std::printf("figure reconnect_10k_s %.2f\n",
                std::chrono::duration<double>(Clock::now() - stopped).count());
    // Missing or surplus deliveries fail the run, but only after the figures have been printed.
    return latencies.size() == expected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
