// The client's HTTP/1.1 exchanges against a scripted loopback server that answers
// with exactly the bytes of each case, whole or in pieces: every answer gives its
// body or a clear failure, none hangs, and a connection is reused only after an
// answer that ended exactly at its framing.

#include "common/wait_until.h"
#include "net/api_error.h"
#include "net/http_client.h"
#include "net/network_route.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

using tw::test::waitUntil;

namespace {

// Answers each request (once its head has come) with `answer`, in `pieces` parts
// `everyMs` apart; counts connections and keeps every request's head.
class ScriptedAnswers : public QObject {
public:
    // Listens on a free port the system picks. A failed listen, as for IPv6 on a computer without
    // it, only leaves `listening` false for the test to check.
    explicit ScriptedAnswers(const QHostAddress& address = QHostAddress::LocalHost) {
        listening = server.listen(address);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    const qsizetype end = received->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    heads.push_back(received->left(end));
                    // Bytes after the head are dropped too, so this server suits requests without
                    // a body, sent one at a time.
                    received->clear();
                    answerOn(socket);
                });
            }
        });
    }

    // Called once per complete head. With one piece, disconnectFromHost() still sends what is
    // already written before it closes, so closeAfter cuts nothing off the answer.
    void answerOn(QTcpSocket* socket) {
        if (pieces <= 1) {
            socket->write(answer);
            if (closeAfter) {
                socket->disconnectFromHost();
            }
            return;
        }
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // Rounding down can add a piece: 43 bytes in 7 pieces go 6 at a time, seven times, then 1
        // byte more. The minimum of 1 keeps an empty answer moving: the first tick writes nothing,
        // counts 1 and reaches the closing step.
        const qsizetype step = std::max<qsizetype>(1, answer.size() / pieces);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, step] {
            socket->write(answer.mid(*sent, step));
            *sent += step;
            if (*sent >= answer.size()) {
                timer->stop();
                if (closeAfter) {
                    socket->disconnectFromHost();
                }
            }
        });
        timer->start(everyMs);
    }

    [[nodiscard]] QUrl url(const QString& host = "127.0.0.1") const {
        return QUrl(QStringLiteral("http://%1:%2/v1/inbox").arg(host).arg(server.serverPort()));
    }

    QTcpServer server;
    bool listening = false;
    // Read again at each timer tick, as closeAfter is at the end, so both must stay unchanged
    // while an answer goes out in pieces.
    QByteArray answer;
    bool closeAfter = false;
    int pieces = 1;
    int everyMs = 5;
    int connections = 0;
    std::vector<QByteArray> heads;
};

// What one exchange came to. `done` false means it was still running when the wait gave up, which
// tells a hang from a failure.
struct Outcome {
    bool done = false;
    std::optional<tw::net::HttpResponse> response;
    std::string failure;
};

Outcome exchange(tw::net::HttpClient& client, const QUrl& url,
                 tw::net::HttpLimits limits = {2000, 5000}, const QByteArray& method = "GET") {
    std::unique_ptr<tw::net::HttpExchange> running(
        client.send(tw::net::HttpRequest{method, url, {}, std::nullopt}, limits, 0));
    Outcome outcome;
    // The wait is longer than the default whole limit of 5000, so a client that keeps its limits
    // finishes first and `done` stays false only on a hang.
    outcome.done = waitUntil([&] { return running->isDone(); }, 10000);
    outcome.response = running->response();
    outcome.failure = running->failure();
    return outcome;
}

// Each case runs against its own server and a new client, so no connection is carried from one to
// the next. In the chunked case, 3 bytes give "bon", 4 give "jour", and the size 0 ends the body;
// the extension after the semicolon and the trailer line must leave no trace in "bonjour".
TEST(HttpClient, EveryAnswerGivesItsBodyOrAClearFailure) {
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* what;
        QByteArray answer;
        // When false the connection stays open, so a good answer must be ended from its own
        // framing; a client that waited for the close would run into its limits.
        bool closeAfter;
        std::optional<QByteArray> body; // nothing: a failure
        int status = 200;
    } cases[] = {
        {"length", ok + "Content-Length: 5\r\n\r\nbonjo", false, QByteArray("bonjo")},
        {"chunks, extensions, trailers",
         ok + "Transfer-Encoding: chunked\r\n\r\n3;nom=valeur\r\nbon\r\n4\r\njour\r\n0\r\n"
              "Expires: demain\r\n\r\n",
         false, QByteArray("bonjour")},
        {"until the close, HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\nà la fin", true,
         QByteArray("à la fin")},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok +
             "Content-Length: 2\r\n\r\n[]",
         false, QByteArray("[]")},
        {"no body on 204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false,
         QByteArray(), 204},
        {"an error status is an answer",
         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", false, QByteArray("{}"),
         503},
        {"data without its CRLF",
         ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nbonXX4\r\njour\r\n0\r\n\r\n", false,
         std::nullopt},
        {"chunk size past any length",
         ok + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nx", false, std::nullopt},
        {"chunk size not hexadecimal",
         ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nx\r\n0\r\n\r\n", false, std::nullopt},
        {"length larger than the body", ok + "Content-Length: 50\r\n\r\ncourt", true, std::nullopt},
        {"two different lengths", ok + "Content-Length: 2\r\nContent-Length: 9\r\n\r\n[]", false,
         std::nullopt},
        {"negative length", ok + "Content-Length: -5\r\n\r\n", false, std::nullopt},
        {"huge length", ok + "Content-Length: 99999999999999999999\r\n\r\n", false, std::nullopt},
        {"a head line without a colon", ok + "Sans deux points\r\nContent-Length: 0\r\n\r\n", false,
         std::nullopt},
        {"not HTTP/1.x", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, std::nullopt},
        {"status 0", "HTTP/1.1 000 Rien\r\nContent-Length: 0\r\n\r\n", false, std::nullopt},
        {"status -200", "HTTP/1.1 -200 Non\r\nContent-Length: 0\r\n\r\n", false, std::nullopt},
        {"status 20000", "HTTP/1.1 20000 Non\r\nContent-Length: 0\r\n\r\n", false, std::nullopt},
        {"closed mid-head", "HTTP/1.1 200 OK\r\nContent-Le", true, std::nullopt},
        {"closed mid-chunks", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nbo", true, std::nullopt},
        {"not HTTP at all", "bonjour\r\n\r\n", true, std::nullopt},
        {"closed before answering", "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        // TCP may split an answer anywhere, even between CR and LF, so the result must be the same
        // whole or in parts.
        for (const int pieces : {1, 7}) {
            ScriptedAnswers server;
            ASSERT_TRUE(server.listening);
            server.answer = c.answer;
            server.closeAfter = c.closeAfter;
            server.pieces = pieces;
            tw::net::HttpClient client;
            const Outcome outcome = exchange(client, server.url());
            ASSERT_TRUE(outcome.done) << c.what << " hung";
            // An empty QByteArray, as for 204, still expects an answer with no body; only nullopt
            // expects a failure.
            if (c.body) {
                ASSERT_TRUE(outcome.response) << c.what << " / " << pieces;
                EXPECT_EQ(outcome.response->status, c.status) << c.what;
                EXPECT_EQ(outcome.response->body, *c.body) << c.what << " / " << pieces;
            } else {
                EXPECT_FALSE(outcome.response) << c.what << " / " << pieces;
            }
        }
    }
}

TEST(HttpClient, LimitsHoldAgainstEndlessAndDrippingAnswers) {
    // A chunk-size line that never ends, while the server keeps sending.
    ScriptedAnswers endless;
    // The answer is 47 bytes of head and 1048576 digits: 64 pieces come to 65 writes of up to
    // 16384 bytes, about a millisecond apart. That is far inside the 2000 and 5000 limits, so the
    // failure text below is expected from the size line rather than from a timeout.
    endless.answer =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(1024 * 1024, '1');
    endless.pieces = 64;
    endless.everyMs = 1;
    tw::net::HttpClient client;
    Outcome outcome = exchange(client, endless.url());
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(outcome.failure, tw::net::kUnreadableAnswerText);

    // A head that never ends.
    ScriptedAnswers hugeHead;
    hugeHead.answer = "HTTP/1.1 200 OK\r\nX: " + QByteArray(1024 * 1024, 'a');
    hugeHead.pieces = 64;
    hugeHead.everyMs = 1;
    outcome = exchange(client, hugeHead.url());
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.response);

    // One byte at a time, never silent for long, never done: the whole limit ends it.
    for (const QByteArray& drip :
         {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n") + QByteArray(1000, 'x'),
          QByteArray("HTTP/1.1 102 Processing\r\n\r\n").repeated(100)}) {
        ScriptedAnswers dripping;
        dripping.answer = drip;
        // One byte per piece makes the step 1. The first answer has 1041 bytes and would take over
        // 10 seconds, the second 2700 and 27 seconds; a byte every 10 ms stays under the limit of
        // 200 on silence, so the limit of 400 has to stop both. In the second, each complete 102
        // head must not start that limit afresh.
        dripping.pieces = static_cast<int>(drip.size());
        dripping.everyMs = 10;
        QElapsedTimer elapsed;
        elapsed.start();
        outcome = exchange(client, dripping.url(), tw::net::HttpLimits{200, 400});
        ASSERT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.response);
        EXPECT_LT(elapsed.elapsed(), 5000);
    }
}

TEST(HttpClient, AConnectionIsReusedOnlyAfterAnAnswerThatEndedAtItsFraming) {
    const struct {
        const char* what;
        QByteArray answer;
        // 1 means the second request went out on the first connection, 2 that the client opened
        // another.
        int connectionsForTwo;
    } cases[] = {
        {"clean", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", 1},
        {"the server closes", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n[]",
         2},
        {"bytes after the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]HTTP/1.1 200", 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n[]", 2},
    };
    for (const auto& c : cases) {
        // closeAfter stays false, so this server never closes by itself, even in the case that
        // announces it: a second connection is the client's own choice. In the case with extra
        // bytes, reuse would put the leftover "HTTP/1.1 200" in front of the next answer.
        ScriptedAnswers server;
        server.answer = c.answer;
        tw::net::HttpClient client;
        const Outcome first = exchange(client, server.url());
        ASSERT_TRUE(first.response) << c.what;
        EXPECT_EQ(first.response->body, "[]") << c.what;
        const Outcome second = exchange(client, server.url());
        ASSERT_TRUE(second.response) << c.what;
        EXPECT_EQ(second.response->body, "[]") << c.what;
        EXPECT_EQ(server.connections, c.connectionsForTwo) << c.what;
    }
}

TEST(HttpClient, TheHostHeaderBracketsAnIpv6Address) {
    // A port written in the URL is kept even when it is the scheme's default, as 80 here; without
    // one, none is added.
    EXPECT_EQ(tw::net::hostHeader(QUrl("http://[::1]:3010/v1")), "[::1]:3010");
    EXPECT_EQ(tw::net::hostHeader(QUrl("https://tw.example.com/v1")), "tw.example.com");
    EXPECT_EQ(tw::net::hostHeader(QUrl("http://127.0.0.1:80/")), "127.0.0.1:80");
    ScriptedAnswers server(QHostAddress::LocalHostIPv6);
    if (!server.listening) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    tw::net::HttpClient client;
    ASSERT_TRUE(exchange(client, server.url("[::1]")).response);
    ASSERT_EQ(server.heads.size(), 1u);
    // The stored head stops before its last CRLF; adding one back lets the search match Host even
    // as the last header line.
    const QByteArray head = server.heads[0] + "\r\n";
    EXPECT_TRUE(
        head.contains("\r\nHost: [::1]:" + QByteArray::number(server.server.serverPort()) + "\r\n"))
        << head.toStdString();
}

} // namespace
