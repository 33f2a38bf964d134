// A 500 MiB document offered from its file and downloaded into a partial file,
// against the way it was before in the same run: read whole into memory on the
// sending side and received whole into memory. The sender and the server run
// here; each download runs in a child process of this program, so that its peak
// memory is its own. Prints:
//   p2p_receiver_peak_rss_mib_500mb      peak memory of a streamed download
//                                        (…_in_memory: received whole)
//   p2p_sender_rss_per_offer_kib         memory each offer adds to the sender: the
//                                        larger of resident memory and heap in use
//                                        (…_in_memory: read whole)
//   p2p_resume_wire_ratio                data-channel bytes of the resumption of a
//                                        download cut at half, over the document's
//                                        size (…_cut_and_resumed: both attempts)
//   p2p_stream_vs_memory_mbps_ratio      throughput streamed / in memory, whole
//                                        downloads of 100 MiB (digest checked and
//                                        saved), medians of nine pairs

#include "bench/common/guarded_main.h"
#include "bench/p2p/two_devices.h"
#include "core/time_stamp.h"
#include "p2p/gst_peer_connection.h"
#include "p2p/offered_file.h"
#include "p2p/peer_transfer.h"
#include "p2p/sharing.h"
#include "p2p/transfer_protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <unistd.h>

using tw::Json;
using tw::test::run;

namespace {

constexpr qint64 kDocumentBytes = 500LL * 1024 * 1024;
// Throughput over many smaller transfers: webrtcbin's rate wanders from one
// connection to the next far more than anything measured here.
constexpr qint64 kPacedBytes = 100LL * 1024 * 1024;
constexpr int kPairs = 9;
constexpr int kFileOffers = 1000;
constexpr int kMemoryOffers = 2;

// Bytes the heap holds now: finer than resident pages for what one offer keeps.
double heapKib() {
    return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}

qint64 residentKib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE) / 1024;
}

void printPeak() {
    std::printf("rss_kib %lld\n", tw::bench::peakResidentKib());
}

// Puts a checked document at one path, as the command-line client does.
class SaveAt final : public tw::p2p::DocumentSaver {
public:
    explicit SaveAt(QString path)
        : m_path(std::move(path)) {}
    QCoro::Task<void> save(QString checked, QString, QString) override {
        tw::p2p::saveDocumentFile(checked, m_path);
        co_return;
    }

private:
    QString m_path;
};

tw::storage::LocalMessage announcement(const Json& given) {
    tw::crypto::FilePayload file{given["id"],     "archive.bin", given["size"],   "",
                                 given["sha256"], given["key"],  tw::nowIsoTime()};
    return tw::storage::LocalMessage{
        "m-" + given["id"].get<std::string>(), given["group"],  "awa", "Awa", given["from"], false,
        tw::crypto::PlainPayload(file),        tw::nowIsoTime()};
}

struct Receiver {
    std::unique_ptr<tw::bench::Account> bob;
    std::shared_ptr<tw::p2p::GstPeerConnectionFactory> rtc;
    std::unique_ptr<tw::p2p::PeerTransfer> transfer;
    QString partials;

    Receiver(const QStringList& args, const Json& given)
        : bob(tw::bench::bobFrom(args.value(1).toStdString(), given))
        , rtc(std::make_shared<tw::p2p::GstPeerConnectionFactory>(
              tw::p2p::GstPeerOptions{"127.0.0.1", true}))
        , partials(QString::fromStdString(given.value("partials", ""))) {
        run(rtc->warmUp()); // the program does it at start, long before a first download
        startTransfer();
    }
    void startTransfer() {
        transfer = std::make_unique<tw::p2p::PeerTransfer>(*bob->client, rtc);
        transfer->setPartialDownloads(tw::storage::PartialDownloads(partials));
    }
};

// The way before: the whole content in memory, its digest, then written whole.
int receiveInMemory(const QStringList& args, const Json& given) {
    Receiver receiver(args, given);
    QElapsedTimer clock;
    clock.start();
    const QByteArray content =
        run(receiver.transfer->fetch(given["id"], given["group"], given["from"], given["key"]));
    if (tw::crypto::sha256Hex(content) != given["sha256"]) {
        std::fprintf(stderr, "digest mismatch\n");
        return 1;
    }
    QSaveFile out(QString::fromStdString(given["out"]));
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
        std::fprintf(stderr, "not saved\n");
        return 1;
    }
    std::printf("ms %lld\n", static_cast<long long>(clock.elapsed()));
    printPeak();
    return 0;
}

// The download as the program makes it: into a partial file, checked, moved.
int receiveStreamed(const QStringList& args, const Json& given) {
    Receiver receiver(args, given);
    tw::p2p::Sharing sharing(*receiver.bob->client, *receiver.transfer,
                             std::make_shared<SaveAt>(QString::fromStdString(given["out"])));
    QElapsedTimer clock;
    clock.start();
    run(sharing.downloadDocument(announcement(given), given["group"]));
    std::printf("ms %lld\n", static_cast<long long>(clock.elapsed()));
    printPeak();
    return 0;
}

// Cut at half (the receiving program's transfer ends), then resumed: how many
// chunks crossed the channel in both attempts.
int receiveCutAndResumed(const QStringList& args, const Json& given) {
    Receiver receiver(args, given);
    const auto chunks = static_cast<double>(tw::p2p::chunkCount(given["size"].get<qint64>()));
    double reached = 0;
    {
        tw::p2p::Sharing sharing(*receiver.bob->client, *receiver.transfer,
                                 std::make_shared<SaveAt>(QString::fromStdString(given["out"])));
        try {
            run(sharing.downloadDocument(announcement(given), given["group"], [&](double p) {
                reached = p;
                if (p >= 0.5 && receiver.transfer) {
                    receiver.transfer.reset();
                }
            }));
        } catch (const tw::Error&) {
            // the cut
        }
    }
    receiver.startTransfer();
    double resumedChunks = 0;
    tw::p2p::Sharing sharing(*receiver.bob->client, *receiver.transfer,
                             std::make_shared<SaveAt>(QString::fromStdString(given["out"])));
    run(sharing.downloadDocument(announcement(given), given["group"],
                                 [&](double) { resumedChunks += 1; }));
    // Each chunk crosses sealed: its nonce and tag besides its bytes.
    constexpr double kSealed = tw::p2p::kChunkSize + 40;
    std::printf("cut_bytes %.0f\n", std::round(reached * chunks) * kSealed);
    std::printf("resumed_bytes %.0f\n", resumedChunks * kSealed);
    printPeak();
    return 0;
}

void writeDocument(const QString& path, qint64 size) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        throw tw::Error("no room for the document");
    }
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += block.size()) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(((at + i) * 2654435761u) >> 24);
        }
        out.write(block.constData(), std::min<qint64>(block.size(), size - at));
    }
}

std::string offerWhole(tw::p2p::PeerTransfer& sender, const std::string& group, const QString& path,
                       const std::string& key) {
    QFile whole(path);
    if (!whole.open(QIODevice::ReadOnly)) {
        throw tw::Error("document unreadable");
    }
    std::string id = tw::crypto::newMessageId();
    sender.offer(id, group, whole.readAll(), key);
    return id;
}

// Runs one download in a child; gives what it printed, word → value.
std::map<std::string, double> child(const char* mode, const std::string& baseUrl,
                                    const Json& given) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {mode, QString::fromStdString(baseUrl), QString::fromStdString(given.dump())});
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    std::map<std::string, double> said;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2) {
            said[words[0].toStdString()] = words[1].toDouble();
        }
    }
    if (process.exitCode() != 0) {
        throw tw::Error(std::string("the receiving process failed: ") + mode);
    }
    return said;
}

} // namespace

static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0).startsWith(QLatin1String("--"))) {
        const Json given = Json::parse(args.value(2).toStdString());
        if (args.value(0) == QLatin1String("--memory")) {
            return receiveInMemory(args, given);
        }
        if (args.value(0) == QLatin1String("--streamed")) {
            return receiveStreamed(args, given);
        }
        return receiveCutAndResumed(args, given);
    }

    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("archive.bin"));
    const QString pacedPath = files.filePath(QStringLiteral("rapport.bin"));
    writeDocument(path, kDocumentBytes);
    writeDocument(pacedPath, kPacedBytes);

    tw::bench::TwoDevices devices;
    auto rtc = std::make_shared<tw::p2p::GstPeerConnectionFactory>(
        tw::p2p::GstPeerOptions{"127.0.0.1", true});
    run(rtc->warmUp());
    tw::p2p::PeerTransfer sender(*devices.awa->client, rtc);
    const std::string key = tw::net::ServerClient::randomKey();

    // What each offer costs the sender: described and served from its file, or
    // read whole into memory as before.
    // One first, not counted: the first reading's buffers and code pages are paid once.
    std::string fileId = tw::crypto::newMessageId();
    tw::p2p::OfferedFile first = tw::p2p::describeFile(path);
    std::string sha256 = first.sha256;
    run(sender.offerFile(fileId, devices.group, std::move(first), key));
    const qint64 before = residentKib();
    const double heapBefore = heapKib();
    // Described once (reading it costs time, not memory kept), offered many times.
    const tw::p2p::OfferedFile described = tw::p2p::describeFile(path);
    for (int i = 0; i < kFileOffers; ++i) {
        run(sender.offerFile(tw::crypto::newMessageId(), devices.group, described, key));
    }
    const qint64 afterFiles = residentKib();
    const double heapAfterFiles = heapKib();
    std::string memoryId;
    for (int i = 0; i < kMemoryOffers; ++i) {
        memoryId = offerWhole(sender, devices.group, path, key);
    }
    const qint64 afterMemory = residentKib();
    const std::string pacedMemoryId = offerWhole(sender, devices.group, pacedPath, key);
    const std::string pacedFileId = tw::crypto::newMessageId();
    tw::p2p::OfferedFile paced = tw::p2p::describeFile(pacedPath);
    const std::string pacedSha256 = paced.sha256;
    run(sender.offerFile(pacedFileId, devices.group, std::move(paced), key));
    std::printf("sender: %lld KiB before, %lld after %d file offers, %lld after %d in memory\n",
                static_cast<long long>(before), static_cast<long long>(afterFiles), kFileOffers,
                static_cast<long long>(afterMemory), kMemoryOffers);

    Json given = devices.bobsSession();
    given["key"] = key;
    // One download of the whole document each way, in a fresh folder.
    const auto download = [&](const char* mode, const std::string& id, qint64 size,
                              const std::string& digest) {
        QTemporaryDir receiving;
        given["out"] = receiving.filePath(QStringLiteral("reçu.bin")).toStdString();
        given["partials"] = receiving.filePath(QStringLiteral("partiels")).toStdString();
        given["id"] = id;
        given["size"] = size;
        given["sha256"] = digest;
        return child(mode, devices.baseUrl, given);
    };
    const auto memoryPeak = download("--memory", memoryId, kDocumentBytes, sha256);
    const auto streamedPeak = download("--streamed", fileId, kDocumentBytes, sha256);
    std::printf("500 MiB: in memory %.0f MiB at most, streamed %.0f MiB\n",
                memoryPeak.at("rss_kib") / 1024.0, streamedPeak.at("rss_kib") / 1024.0);

    std::vector<double> memoryMbps;
    std::vector<double> streamedMbps;
    const auto mbps = [](double ms) {
        return static_cast<double>(kPacedBytes) / 1e6 / (ms / 1000.0);
    };
    // In pairs, each way first in turn, so that the machine's moods fall on both alike.
    for (int i = 0; i < kPairs; ++i) {
        for (const bool streamedFirst : {i % 2 == 1, i % 2 == 0}) {
            if (streamedFirst) {
                streamedMbps.push_back(
                    mbps(download("--streamed", pacedFileId, kPacedBytes, pacedSha256).at("ms")));
            } else {
                memoryMbps.push_back(
                    mbps(download("--memory", pacedMemoryId, kPacedBytes, pacedSha256).at("ms")));
            }
        }
        std::printf("pair %d: in memory %.1f MB/s, streamed %.1f MB/s\n", i + 1, memoryMbps.back(),
                    streamedMbps.back());
        std::fflush(stdout);
    }
    given["size"] = kDocumentBytes;
    given["sha256"] = sha256;
    given["id"] = fileId;
    QTemporaryDir receiving;
    given["out"] = receiving.filePath(QStringLiteral("reçu.bin")).toStdString();
    given["partials"] = receiving.filePath(QStringLiteral("partiels")).toStdString();
    const auto resumed = child("--cut", devices.baseUrl, given);

    using tw::bench::median;
    std::printf("figure p2p_receiver_peak_rss_mib_500mb %.0f\n",
                streamedPeak.at("rss_kib") / 1024.0);
    std::printf("figure p2p_receiver_peak_rss_mib_500mb_in_memory %.0f\n",
                memoryPeak.at("rss_kib") / 1024.0);
    // Resident memory moves by whole pages: the heap says what each offer keeps.
    std::printf("figure p2p_sender_rss_per_offer_kib %.1f\n",
                std::max(static_cast<double>(afterFiles - before), heapAfterFiles - heapBefore) /
                    kFileOffers);
    std::printf("figure p2p_sender_rss_per_offer_kib_in_memory %.0f\n",
                static_cast<double>(afterMemory - afterFiles) / kMemoryOffers);
    // What the resumption asks for after the cut; before, it was the whole again.
    std::printf("figure p2p_resume_wire_ratio %.3f\n",
                resumed.at("resumed_bytes") / static_cast<double>(kDocumentBytes));
    std::printf("figure p2p_cut_and_resumed_wire_ratio %.3f\n",
                (resumed.at("cut_bytes") + resumed.at("resumed_bytes")) /
                    static_cast<double>(kDocumentBytes));
    std::printf("figure p2p_streamed_mbps %.1f\n", median(streamedMbps));
    std::printf("figure p2p_in_memory_mbps %.1f\n", median(memoryMbps));
    std::printf("figure p2p_stream_vs_memory_mbps_ratio %.2f\n",
                median(streamedMbps) / median(memoryMbps));
    return 0;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
