// 100 MiB from one PeerTransfer to another over loopback, signalled through the
// reference server. The sending side and the server run here; the receiving
// side runs in a child process of this program, so that its peak memory is its
// own. Prints p2p_mbps, p2p_open_ms and p2p_receiver_peak_rss_mib.

#include "bench/common/guarded_main.h"
#include "bench/p2p/two_devices.h"
#include "common/run_task.h"
#include "crypto/encoding.h"
#include "net/server_client.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/peer_transfer.h"
#include "server/tarnwell_server.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using tw::Json;
using tw::test::run;

namespace {

// Runs in one of two roles, chosen by the first argument. The parent starts a server, registers
// two accounts, brings both into one group and offers the same content under several ids. It then
// starts this program again with --receive, passing the second account's session, keys and the ids
// as JSON on the command line. The child writes "rep" and "rss_kib" lines to its standard output,
// which the parent parses into the closing figures. The first account must be online and its
// offers made before the child starts, because the child begins fetching as soon as it is
// connected.
constexpr qsizetype kContentBytes = 100 * 1024 * 1024;
// An odd count gives median a true middle value.
constexpr int kRepetitions = 3;

// The receiving process: signs in with the session it is given, fetches each
// offer once, and prints what it measured.
int receive(const QStringList& args) {
    const Json given = Json::parse(args.value(1).toStdString());
    const auto bob = tw::bench::bobFrom(args.value(0).toStdString(), given);
    auto rtc = std::make_shared<tw::p2p::GstPeerConnectionFactory>(
        tw::p2p::GstPeerOptions{"127.0.0.1", true});
    run(rtc->warmUp()); // the program does it at start, long before a first download
    tw::p2p::PeerTransfer transfer(*bob->client, rtc);
    QElapsedTimer clock;
    qint64 openedAt = -1;
    QObject::connect(&transfer, &tw::p2p::PeerTransfer::fetchChannelArrived,
                     [&](const QString&) { openedAt = clock.elapsed(); });
    const std::string digest = given["sha256"];
    for (const Json& id : given["ids"]) {
        openedAt = -1;
        clock.start();
        const QByteArray content =
            run(transfer.fetch(id.get<std::string>(), given["group"], given["from"], given["key"]));
        const qint64 total = clock.elapsed();
        if (tw::crypto::sha256Hex(content) != digest) {
            std::fprintf(stderr, "digest mismatch\n");
            return 1;
        }
        std::printf("rep %lld %lld\n", static_cast<long long>(total),
                    static_cast<long long>(openedAt));
        std::fflush(stdout);
    }
    std::printf("rss_kib %lld\n", tw::bench::peakResidentKib());
    return 0;
}

} // namespace

static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--receive")) {
        return receive(args.mid(1));
    }

    tw::bench::TwoDevices devices;
    auto& api = *devices.awa->client;
    const std::string& group = devices.group;
    const std::string& baseUrl = devices.baseUrl;
    auto rtc = std::make_shared<tw::p2p::GstPeerConnectionFactory>(
        tw::p2p::GstPeerOptions{"127.0.0.1", true});
    run(rtc->warmUp());
    tw::p2p::PeerTransfer sender(api, rtc);
    QByteArray content(kContentBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    const std::string key = tw::net::ServerClient::randomKey();
    Json ids = Json::array();
    for (int i = 0; i < kRepetitions; ++i) {
        const std::string id = tw::crypto::newMessageId();
        sender.offer(id, group, content, key); // the same bytes, held once
        ids.push_back(id);
    }

    Json given = devices.bobsSession();
    given["key"] = key;
    given["ids"] = ids;
    given["sha256"] = tw::crypto::sha256Hex(content);
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::vector<double> mbps;
    std::vector<double> openMs;
    double rssMib = 0;
    QByteArray pending;
    // The sender's event loop sleeps between events: a busy loop here would take
    // a core from the transfer it measures.
    QEventLoop loop;
    QObject::connect(&receiver, &QProcess::readyReadStandardOutput, [&] {
        pending += receiver.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "rep") {
                const double ms = words.value(1).toDouble();
                mbps.push_back(static_cast<double>(kContentBytes) / 1e6 / (ms / 1000.0));
                openMs.push_back(words.value(2).toDouble());
                std::printf("repetition %zu: %.0f ms, %.1f MB/s, channel open after %.0f ms\n",
                            mbps.size(), ms, mbps.back(), openMs.back());
                std::fflush(stdout);
            } else if (words.value(0) == "rss_kib") {
                rssMib = words.value(1).toDouble() / 1024.0;
            }
        }
    });
    QObject::connect(&receiver, &QProcess::finished, &loop, &QEventLoop::quit);
    receiver.start(
        QCoreApplication::applicationFilePath(),
        {"--receive", QString::fromStdString(baseUrl), QString::fromStdString(given.dump())});
    loop.exec();
    if (receiver.exitCode() != 0 || mbps.size() != kRepetitions) {
        std::fprintf(stderr, "the receiving process failed\n");
        return 1;
    }
    std::printf("figure p2p_mbps %.1f\n", tw::bench::median(mbps));
    std::printf("figure p2p_open_ms %.0f\n", tw::bench::median(openMs));
    std::printf("figure p2p_receiver_peak_rss_mib %.0f\n", rssMib);
    return 0;
}

int main(int argc, char** argv) {
    // An exception from the set-up or from the child's fetches ends with code 2, while a digest
    // mismatch or a failed child returns 1.
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
