// W1 end to end: pages of 200 deliveries from 4 senders received by ServerClient
// (pin lookup, verify, open, store, acknowledge over loopback HTTP to a scripted
// server), against the crypto-only opening of the same pages. Then 2,000 acts on
// those messages (edits and deletions by their authors, reactions by others)
// received the same way, against 2,000 new messages.

#include "bench/common/guarded_main.h"
#include "common/run_task.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "crypto/message_acts.h"
#include "net/scripted_server.h"
#include "net/server_client.h"
#include "storage/history_store_holder.h"
#include "storage/open_history_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tw;

namespace {

// Seals every envelope before any clock starts, then feeds the same pages to a fresh client and an
// empty history in each round, keeping the best time of each phase. The order inside a round
// matters: the first pages must be stored before the acts that target them, the new messages then
// go into the same history, and the crypto pass opens the first pages again with the same keys.
// Counts taken between phases end the run, so lost messages or edits cannot pass for speed.
constexpr int kSenders = 4;
constexpr int kPageSize = 200;
constexpr int kPages = 25;
constexpr int kRounds = 3;
// Ten pages of 200 make the 2,000 acts. Targets are taken from pages at the same indexes, so this
// must not exceed kPages.
constexpr int kActPages = 10;

} // namespace

// Returns 1 before any figure is printed when a count is off, since the printing comes after the
// last round.
static int runBenchmark(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::ScriptedServer server;
    const crypto::DeviceKeys me = crypto::generateDeviceKeys();
    // Index i ties together "dev-i", "usr-i" and the key pair. The member list, the sealing and
    // the crypto pass all rely on that numbering.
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
    // Every path but the acknowledgement gets the member list, which is where the client finds the
    // senders' public keys. The body is held by reference and must outlive the requests.
    server.respond = [&](const test::ScriptedServer::Request& r) {
        return r.path == "/v1/inbox/ack" ? test::ScriptedServer::Answer{200, "{}"}
                                         : test::ScriptedServer::Answer{200, membersBody};
    };

    std::vector<std::vector<crypto::Delivery>> pages(kPages);
    const std::vector<crypto::Recipient> recipients{{"dev-me", "usr-me", me.signPk, me.boxPk}};
    for (int p = 0; p < kPages; ++p) {
        for (int i = 0; i < kPageSize; ++i) {
            // Round robin: each of the 4 senders writes 50 messages of a page of 200.
            const crypto::Sender& sender = senders[static_cast<std::size_t>(i % kSenders)];
            const auto envelope = crypto::sealEnvelope(
                crypto::newMessageId(), "grp-bench", sender, recipients,
                crypto::TextPayload{"Livraison confirmée pour le lot " + std::to_string(i),
                                    "2026-12-13T10:00:00.000Z"});
            // The user id must name the sender that sealed the envelope, because the crypto pass
            // picks the verifying key from it.
            pages[static_cast<std::size_t>(p)].push_back(crypto::Delivery::forDevice(
                envelope, "dev-me", "usr-" + std::to_string(i % kSenders),
                "2026-12-13T10:00:01.000Z"));
        }
    }

    // Acts on the first 2,000 messages, and as many new messages, in pages of 200.
    std::vector<std::vector<crypto::Delivery>> actPages(kActPages);
    // Same count, same senders and same sealing as the acts, so that only the payload differs
    // between the two timings.
    std::vector<std::vector<crypto::Delivery>> newPages(kActPages);
    for (int p = 0; p < kActPages; ++p) {
        for (int i = 0; i < kPageSize; ++i) {
            const crypto::Delivery& target =
                pages[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
            // The same formula as in the sealing loop above, so this is the target's real author.
            const int author = i % kSenders;
            const int kind = i % 5; // two edits, two reactions, one deletion in five
            // Edits and deletions come from the author, reactions from the next sender. For i = 7,
            // author is 3 and kind is 2, so the reaction comes from (3 + 1) % 4 = 0.
            const int from = kind == 2 || kind == 3 ? (author + 1) % kSenders : author;
            const std::string at = "2026-12-13T10:05:00.000Z";
            const crypto::PlainPayload act =
                kind < 2   ? crypto::editPayload(target.id, "Livraison reportée", at, {})
                : kind < 4 ? crypto::reactionPayload(target.id, "👍", at, false)
                           : crypto::deletePayload(target.id, at);
            const auto seal = [&](const crypto::PlainPayload& plain, int sender) {
                const auto envelope = crypto::sealEnvelope(
                    crypto::newMessageId(), "grp-bench", senders[static_cast<std::size_t>(sender)],
                    recipients, plain);
                return crypto::Delivery::forDevice(envelope, "dev-me",
                                                   "usr-" + std::to_string(sender),
                                                   "2026-12-13T10:05:01.000Z");
            };
            actPages[static_cast<std::size_t>(p)].push_back(seal(act, from));
            newPages[static_cast<std::size_t>(p)].push_back(
                seal(crypto::TextPayload{"Bien reçu, merci", at}, from));
        }
    }

    double endToEndBest = 1e18;
    double cryptoBest = 1e18;
    double actsBest = 1e18;
    double newBest = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        // New for each round: the same deliveries, with the same ids, are received again and must
        // meet an empty history.
        QTemporaryDir folder;
        auto vault = std::make_shared<storage::Vault>();
        auto holder = std::make_shared<storage::HistoryStoreHolder>();
        // The client is built on a store that forwards to the holder. The holder is filled below,
        // before the first receive and outside the timed part.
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
        if (test::run(client.messages("grp-bench")).size() !=
            static_cast<std::size_t>(kPages) * kPageSize) {
            std::fprintf(stderr, "messages were lost\n");
            return 1;
        }

        // Acts, then as many new messages, into the same history.
        timer.restart();
        // The restart above leaves the listing and counting of messages out of this phase.
        for (const auto& page : actPages) {
            test::run(client.receive(page));
        }
        actsBest = std::min(actsBest, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        for (const auto& page : newPages) {
            test::run(client.receive(page));
        }
        newBest = std::min(newBest, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        const auto listed = test::run(client.messages("grp-bench"));
        const auto edited = std::count_if(listed.begin(), listed.end(),
                                          [](const storage::LocalMessage& m) { return m.edited; });
        // 10 × 200 × 2 / 5 = 800. Each edit has its own target, so edited messages and edit acts
        // are equal in number; the division is exact because a page is a multiple of five.
        if (edited != kActPages * kPageSize * 2 / 5) {
            std::fprintf(stderr, "%td edits applied\n", edited);
            return 1;
        }

        timer.restart();
        for (const auto& page : pages) {
            for (const crypto::Delivery& delivery : page) {
                // The last character of the user id is the sender's index: "usr-3" gives '3' - '0'
                // = 3. This holds for ten senders at most.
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
    // The share of the receive time that the cryptography alone would take: 1 s against 4 s gives
    // 0.250.
    std::printf("figure receive_page_ratio %.3f\n", cryptoBest / endToEndBest);
    const int acts = kActPages * kPageSize;
    std::printf("acts: %d in %.3f s; as many new messages in %.3f s\n", acts, actsBest, newBest);
    std::printf("figure apply_acts_per_s %.0f\n", acts / actsBest);
    // Both phases handle 2,000 deliveries, so the ratio of times is the ratio of rates. Above 1,
    // acts are faster than new messages.
    std::printf("figure apply_acts_vs_plain_ratio %.3f\n", newBest / actsBest);
    return 0;
}

int main(int argc, char** argv) {
    return tw::bench::guardedMain([&] { return runBenchmark(argc, argv); });
}
