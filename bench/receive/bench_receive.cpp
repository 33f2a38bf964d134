// W1 end to end: pages of 200 deliveries from 4 senders received by ServerClient
// (pin lookup, verify, open, store, acknowledge over loopback HTTP to a scripted
// server), against the crypto-only opening of the same pages.

#include "bench/common/guarded_main.h"
#include "common/run_task.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "net/scripted_server.h"
#include "net/server_client.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace tw;

namespace {

// Seals 25 pages of 200 deliveries once, then in three rounds times a fresh client receiving them
// and the bare opening calls on the same envelopes. Each round has its own folder, vault and
// store, so messages stored in one round are not already there in the next. The scripted server,
// the keys and the sealed pages are shared by all rounds. The printed figures come from the
// fastest round of each measurement, and a round that stored the wrong number of messages ends the
// run with status 1.
constexpr int kSenders = 4;
constexpr int kPageSize = 200;
constexpr int kPages = 25;
constexpr int kRounds = 3;

} // namespace

static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::ScriptedServer server;
    const crypto::DeviceKeys me = crypto::generateDeviceKeys();
    std::vector<crypto::Sender> senders;
    Json members = Json::array();
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back({"dev-" + std::to_string(i), crypto::generateDeviceKeys()});
        members.push_back(
            Json{{"userId", "usr-" + std::to_string(i)},
                 {"displayName", "Expéditeur " + std::to_string(i)},
                 {"username", "u" + std::to_string(i)},
                 {"role", "member"},
                 {"devices", Json::array({Json{{"deviceId", senders.back().deviceId},
                                               {"name", "PC"},
                                               {"signPk", senders.back().keys.signPk},
                                               {"boxPk", senders.back().keys.boxPk}}})}});
    }
    const QByteArray membersBody = QByteArray::fromStdString(members.dump());
    // The acknowledgement path gets an empty object and every other request the member list, which
    // carries the senders' public keys. membersBody is captured by reference, so it has to live as
    // long as the server may answer.
    server.respond = [&](const test::ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack" ? test::ScriptedServer::Answer{200, "{}"}
                                         : test::ScriptedServer::Answer{200, membersBody};
    };

    std::vector<std::vector<crypto::Delivery>> pages(kPages);
    const std::vector<crypto::Recipient> recipients{{"dev-me", "usr-me", me.signPk, me.boxPk}};
    for (int p = 0; p < kPages; ++p) {
        for (int i = 0; i < kPageSize; ++i) {
            // Senders take turns, so a page holds 50 deliveries from each: message 6 comes from
            // sender 6 % 4 = 2.
            const crypto::Sender& sender = senders[static_cast<std::size_t>(i % kSenders)];
            const auto envelope = crypto::sealEnvelope(
                crypto::newMessageId(), "grp-bench", sender, recipients,
                crypto::TextPayload{"Livraison confirmée pour le lot " + std::to_string(i),
                                    "2026-12-13T10:00:00.000Z"});
            pages[static_cast<std::size_t>(p)].push_back(crypto::Delivery::forDevice(
                envelope, "dev-me", "usr-" + std::to_string(i % kSenders),
                "2026-12-13T10:00:01.000Z"));
        }
    }

    double endToEndBest = 1e18;
    double cryptoBest = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir folder;
        auto vault = std::make_shared<storage::Vault>();
        auto holder = std::make_shared<storage::HistoryStoreHolder>();
        // The client gets a forwarding store over a holder that is still empty; the real store is
        // opened with the same vault after the session is saved, and placed before the first page
        // is received.
        net::ServerClient client(server.baseUrl(),
                                 std::make_shared<storage::ForwardingHistoryStore>(holder), vault,
                                 "Tarnwell Linux");
        test::run(client.saveSession(net::Session{"jeton", "usr-me", "dev-me", "moi"}, me));
        holder->place(test::run(storage::openHistoryStore(vault, "usr-me", folder.path())));

        QElapsedTimer timer;
        timer.start();
        for (const auto& page : pages) {
            test::run(client.receive(page));
        }
        endToEndBest = std::min(endToEndBest, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Checked between the two timings, so listing the 25 * 200 = 5,000 messages counts in
        // neither.
        if (test::run(client.messages("grp-bench")).size() !=
            static_cast<std::size_t>(kPages) * kPageSize) {
            std::fprintf(stderr, "messages were lost\n");
            return 1;
        }

        timer.restart();
        for (const auto& page : pages) {
            for (const crypto::Delivery& delivery : page) {
                // The last character of the user id is the index, usr-3 giving 3. This holds for
                // at most ten senders, since usr-10 would give 0.
                const auto& sender =
                    senders[static_cast<std::size_t>(delivery.senderUserId->back() - '0')];
                (void)crypto::openEnvelope(delivery, *delivery.wrappedKey, me, sender.keys.signPk);
            }
        }
        cryptoBest = std::min(cryptoBest, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }

    const int deliveries = kPages * kPageSize;
    std::printf("end to end: %d deliveries in %.3f s (%.0f deliveries/s)\n", deliveries,
                endToEndBest, deliveries / endToEndBest);
    std::printf("crypto only: %d deliveries in %.3f s (%.0f deliveries/s)\n", deliveries,
                cryptoBest, deliveries / cryptoBest);
    std::printf("figure receive_deliveries_per_s %.0f\n", deliveries / endToEndBest);
    // The nearer to 1, the less receiving adds to the opening itself: 2 s of crypto against 5 s
    // end to end gives 0.400. The two times may come from different rounds.
    std::printf("figure receive_page_ratio %.3f\n", cryptoBest / endToEndBest);
    return 0;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
