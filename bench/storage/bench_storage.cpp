// W5: 10,000 sealed messages of one group written in batches of 200, then the
// database closed, reopened and the group listed; beside it the same work with raw
// SQLite and libsodium calls. Then the history search over 100,000 messages.

#include "common/figures.h"
#include "common/run_task.h"
#include "crypto/local_seal.h"
#include "crypto/message_acts.h"
#include "storage/open_history_store.h"
#include "storage/sqlite_history_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <sodium.h>
#include <sqlite3.h>

using namespace tw::storage;
using tw::test::run;

namespace {

// Must stay a multiple of kBatch, because the loops take full batches without checking for a
// shorter last one: here 50 batches of 200.
constexpr int kMessages = 10'000;
constexpr int kBatch = 200;
const std::string kGroup = "group-transporteurs";

std::vector<LocalMessage> makeMessages() {
    std::vector<LocalMessage> messages;
    for (int i = 0; i < kMessages; ++i) {
        char at[32];
        // One message a minute, with the second repeating the minute: i = 1,500 gives day 1 + 1 =
        // 2, hour 25 % 24 = 1 and minute 0, so 2026-12-02T01:00:00. Over 10,000 messages the times
        // rise strictly and reach only day 7.
        std::snprintf(at, sizeof at, "2026-12-%02dT%02d:%02d:%02d.000Z", 1 + i / 1440 % 28,
                      i / 60 % 24, i % 60, i % 60);
        // Numbering from 100000 keeps every id at the same length, so sorting ids as text gives
        // the order of i, which is also the order of time.
        messages.push_back(
            LocalMessage{"msg-" + std::to_string(100000 + i), kGroup, "user-awa", "Awa Diallo",
                         "device-awa", i % 3 == 0,
                         tw::crypto::TextPayload{
                             "Livraison prévue demain matin, camion n° " + std::to_string(i), at},
                         at});
    }
    return messages;
}

// Built on the first call and then shared, so references and iterators into it stay valid for the
// whole program.
const std::vector<LocalMessage>& messages() {
    static const auto all = makeMessages();
    return all;
}

void W5_Write_Ours(benchmark::State& state) {
    for (auto _ : state) {
        // Only the folder and the vault are prepared off the clock; opening the store, writing the
        // batches and letting go of it are all timed, as on the raw side.
        state.PauseTiming();
        QTemporaryDir folder;
        auto vault = std::make_shared<Vault>();
        state.ResumeTiming();
        auto store = run(openHistoryStore(vault, "user-1", folder.path()));
        for (int offset = 0; offset < kMessages; offset += kBatch) {
            // The batch is copied from the shared messages, so each iteration starts from the same
            // data; the copying is part of the time measured.
            run(store->addMessages(std::vector<LocalMessage>(
                messages().begin() + offset, messages().begin() + offset + kBatch)));
        }
        store.reset();
    }
    // The library multiplies the count by the iterations and divides by the time: 20 iterations in
    // 2 s would show 100,000 rows a second.
    state.counters["rows/s"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

void W5_List_Ours(benchmark::State& state) {
    QTemporaryDir folder;
    auto vault = std::make_shared<Vault>();
    // The store is a temporary that goes at the end of this statement, so the loop starts without
    // this handle open. The vault is kept, as reopening uses the same one.
    run(run(openHistoryStore(vault, "user-1", folder.path()))->addMessages(messages()));
    for (auto _ : state) {
        // Opened anew each time, so the figure covers opening as well as listing.
        auto store = run(openHistoryStore(vault, "user-1", folder.path()));
        const auto listed = run(store->listMessages(kGroup));
        // Guards against a listing that is fast only because rows are missing; the run is then
        // marked as failed.
        if (listed.size() != kMessages) {
            state.SkipWithError("wrong count");
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

// The same work written directly against SQLite's C API, libsodium and, for
// reading, simdjson: the fastest way a careful C++ programmer would write it
// with Debian's libraries. A listed row keeps its fields as strings and its
// payload as the JSON text it came as, as ours keeps it as it came.
struct RawRow {
    std::string id;
    std::string groupId;
    std::string senderUserId;
    std::string senderName;
    std::string senderDeviceId;
    bool mine = false;
    std::string plain;
    std::string createdAt;
};
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& path, const std::string& synchronous = "FULL") {
        sqlite3_open(path.c_str(), &db);
        // In WAL mode, FULL syncs the log at every commit, while NORMAL leaves the syncing to
        // checkpoints. The value is pasted into the SQL, so it must be one of SQLite's own
        // keywords.
        sqlite3_exec(db, ("PRAGMA journal_mode=WAL; PRAGMA synchronous=" + synchronous).c_str(),
                     nullptr, nullptr, nullptr);
        // The index on (groupId, id) answers the listing's filter and its ORDER BY together, so
        // SQLite needs no sort of its own.
        sqlite3_exec(
            db,
            "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, groupId TEXT NOT NULL,"
            " at TEXT NOT NULL, blob BLOB NOT NULL);"
            "CREATE INDEX IF NOT EXISTS messages_group ON messages (groupId, id);",
            nullptr, nullptr, nullptr);
    }
    // Statements must be finalized first: sqlite3_close refuses to close a connection that still
    // has one.
    ~RawDb() { sqlite3_close(db); }
};

// Lays a blob out as 24 bytes of nonce, the ciphertext, then a 16-byte tag, hence the 40 extra
// bytes: a text of 300 gives a blob of 340. The reader in W5_List_Raw depends on this layout.
std::vector<unsigned char> rawSeal(const unsigned char* key, const std::string& text) {
    std::vector<unsigned char> blob(text.size() + 40);
    // A fresh nonce for each message, as one must not serve twice under the same key; 24 random
    // bytes are long enough for a repeat to be out of the question in practice. It must be filled
    // before the call below, which reads it from here.
    randombytes_buf(blob.data(), 24);
    unsigned long long length = 0;
    // The 16 bytes of associated data are authenticated but not stored, so decryption must pass
    // exactly the same ones.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        blob.data() + 24, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        reinterpret_cast<const unsigned char*>("tarnwell/history"), 16, nullptr, blob.data(), key);
    return blob;
}

// JSON text written by hand into one reserved string, escaping what JSON requires.
void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // The cast matters where char is signed: the first byte of é, 0xC3, would be negative
            // and be taken for a control character. Bytes from 0x80 up are copied as they are,
            // which leaves UTF-8 intact.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string rawJson(const LocalMessage& m) {
    // Used below without a check, so this is only for messages with a text payload, which is all
    // that makeMessages builds.
    const auto text = m.plain.as<tw::crypto::TextPayload>();
    std::string out;
    // Only a reservation: a longer message still comes out whole, at the price of a reallocation.
    out.reserve(320);
    out += "{\"id\":";
    appendString(out, m.id);
    out += ",\"groupId\":";
    appendString(out, m.groupId);
    out += ",\"senderUserId\":";
    appendString(out, m.senderUserId);
    out += ",\"senderName\":";
    appendString(out, m.senderName);
    out += ",\"senderDeviceId\":";
    appendString(out, m.senderDeviceId);
    out += m.mine ? ",\"mine\":true" : ",\"mine\":false";
    out += ",\"plain\":{\"t\":\"text\",\"text\":";
    appendString(out, text->text);
    out += ",\"sentAt\":";
    appendString(out, text->sentAt);
    out += "},\"createdAt\":";
    appendString(out, m.createdAt);
    out += '}';
    return out;
}

// Does one full write per iteration: open, 50 sealed batches, close. The callers differ only in
// the synchronous setting, so their difference is the cost of syncing.
void writeRaw(benchmark::State& state, const std::string& synchronous) {
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        state.ResumeTiming();
        RawDb raw(folder.filePath("raw.sqlite3").toStdString(), synchronous);
        sqlite3_stmt* insert = nullptr;
        // Prepared once for each database and reused for all 10,000 rows, so the SQL is parsed a
        // single time.
        sqlite3_prepare_v2(raw.db, "INSERT OR REPLACE INTO messages VALUES (?, ?, ?, ?)", -1,
                           &insert, nullptr);
        for (int offset = 0; offset < kMessages; offset += kBatch) {
            // A whole batch is sealed before its transaction opens, so the write lock is not held
            // during encryption.
            std::vector<std::vector<unsigned char>> blobs;
            for (int i = offset; i < offset + kBatch; ++i) {
                blobs.push_back(rawSeal(key, rawJson(messages()[i])));
            }
            // Takes the write lock at once instead of at the first insert. With one commit per
            // batch there are 50 commits per iteration, not 10,000.
            sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (int i = offset; i < offset + kBatch; ++i) {
                const LocalMessage& m = messages()[i];
                const auto& blob = blobs[i - offset];
                // SQLITE_STATIC makes SQLite keep the pointer without copying, so the strings and
                // blobs must stay unchanged until the step is done. The shared messages and the
                // batch's blobs both outlive it.
                sqlite3_bind_text(insert, 1, m.id.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 2, m.groupId.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, m.createdAt.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_blob(insert, 4, blob.data(), static_cast<int>(blob.size()),
                                  SQLITE_STATIC);
                sqlite3_step(insert);
                // Makes the statement ready for the next row; the old bindings remain until the
                // next turn overwrites them.
                sqlite3_reset(insert);
            }
            sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
        }
        // Must come before raw goes out of scope at the end of the iteration and closes the
        // connection.
        sqlite3_finalize(insert);
    }
    state.counters["rows/s"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

void W5_Write_Raw(benchmark::State& state) {
    writeRaw(state, "FULL");
}

// The same writes without a sync at each commit: what FULL costs on this disk.
void W5_Write_Raw_Normal(benchmark::State& state) {
    writeRaw(state, "NORMAL");
}

void W5_List_Raw(benchmark::State& state) {
    // Lives for the whole benchmark, as the loop opens what the preparation sealed with it.
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    QTemporaryDir folder;
    const std::string path = folder.filePath("raw.sqlite3").toStdString();
    {
        // Closed at the end of this block, so the timed loop opens a finished database from its
        // file.
        RawDb raw(path);
        // A single transaction for all the rows, since this preparation is not timed and needs no
        // batches.
        sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw.db, "INSERT INTO messages VALUES (?, ?, ?, ?)", -1, &insert,
                           nullptr);
        for (const LocalMessage& m : messages()) {
            const auto blob = rawSeal(key, rawJson(m));
            sqlite3_bind_text(insert, 1, m.id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, m.groupId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, m.createdAt.c_str(), -1, SQLITE_STATIC);
            // SQLITE_TRANSIENT has SQLite take its own copy, because the blob ends with this turn
            // of the loop while the statement lives on.
            sqlite3_bind_blob(insert, 4, blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Kept across rows and iterations, so that its buffers are reused and not allocated for each
    // document.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        RawDb raw(path);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(raw.db,
                           "SELECT blob FROM messages WHERE groupId = ? ORDER BY groupId, id", -1,
                           &select, nullptr);
        sqlite3_bind_text(select, 1, kGroup.c_str(), -1, SQLITE_STATIC);
        std::vector<RawRow> listed;
        listed.reserve(kMessages);
        // Grows to the longest row and is then reused. A padded_string carries the spare bytes
        // that simdjson may read past the end of the text.
        simdjson::padded_string text;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Points into SQLite's own memory and is valid only until the next step, so the row is
            // decrypted before moving on.
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(select, 0));
            const int size = sqlite3_column_bytes(select, 0);
            const std::size_t plainSize = static_cast<std::size_t>(size - 40);
            if (text.size() < plainSize) {
                text = simdjson::padded_string(plainSize);
            }
            unsigned long long length = 0;
            // The ciphertext with its tag starts after the nonce: a blob of 340 passes 316 bytes
            // and yields 300. A row that fails authentication is skipped and then shows up as a
            // wrong count.
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                    reinterpret_cast<unsigned char*>(text.data()), &length, nullptr, blob + 24,
                    static_cast<unsigned long long>(size - 24),
                    reinterpret_cast<const unsigned char*>("tarnwell/history"), 16, blob,
                    key) != 0) {
                continue;
            }
            // The DOM parser picks the machine's fastest kernel at run time.
            simdjson::dom::element doc;
            // Uses length and not text.size(), as the buffer may still hold the end of a longer
            // row. The false says that the padding is already there, which spares a copy.
            if (parser.parse(text.data(), length, false).get(doc)) {
                continue;
            }
            RawRow row;
            std::string_view field;
            // get() returns an error code, so the negation means success. The following lines put
            // && ok last so that each field is still read after an earlier failure.
            bool ok = !doc["id"].get_string().get(field);
            // Copied into a string, because the view points into the parser's memory and the next
            // parse overwrites it.
            row.id = field;
            ok = !doc["groupId"].get_string().get(field) && ok;
            row.groupId = field;
            ok = !doc["senderUserId"].get_string().get(field) && ok;
            row.senderUserId = field;
            ok = !doc["senderName"].get_string().get(field) && ok;
            row.senderName = field;
            ok = !doc["senderDeviceId"].get_string().get(field) && ok;
            row.senderDeviceId = field;
            ok = !doc["mine"].get_bool().get(row.mine) && ok;
            ok = !doc["createdAt"].get_string().get(field) && ok;
            row.createdAt = field;
            simdjson::dom::element plain;
            ok = !doc["plain"].get(plain) && ok;
            if (ok) {
                // Turns the parsed element back into JSON text, as the row keeps its payload in
                // that form.
                row.plain = simdjson::minify(plain);
            }
            if (ok) {
                listed.push_back(std::move(row));
            }
        }
        sqlite3_finalize(select);
        const auto byTime = [](const RawRow& a, const RawRow& b) {
            return a.createdAt < b.createdAt;
        };
        // Rows arrive by id. A linear check spares the sort when that is also the order of time,
        // as it is for this data; otherwise the stable sort keeps id order among equal times.
        if (!std::is_sorted(listed.begin(), listed.end(), byTime)) {
            std::stable_sort(listed.begin(), listed.end(), byTime);
        }
        if (listed.size() != kMessages) {
            state.SkipWithError("wrong count");
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

// The search: 100,000 messages across 20 groups, a word in 1 % of them. One
// search reads every row (the whole result list is wanted); beside it, the same
// rows listed and opened group by group, as opening each group would.
constexpr int kSearchCorpus = 100'000;
// 100,000 messages over 20 groups make 5,000 in each.
constexpr int kSearchGroups = 20;

// The folder is declared first, so it is removed last, after the corpus has dropped its handle on
// the store.
struct SearchCorpus {
    QTemporaryDir folder;
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();
    std::shared_ptr<HistoryStore> store;

    SearchCorpus() {
        store = run(openHistoryStore(vault, "user-1", folder.path()));
        const char* senders[] = {"Awa Diallo", "Bob Hounkpatin", "Chloé Agbo", "Élodie Sossa"};
        std::vector<LocalMessage> batch;
        for (int i = 0; i < kSearchCorpus; ++i) {
            char at[32];
            // Messages are five minutes apart, 12 an hour and 288 a day: i = 300 gives day 1 + 1 =
            // 2, hour 25 % 24 = 1 and minute 1,500 % 60 = 0. Days stop at 28, so every month has
            // them.
            std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:%02d.000Z", 1 + i / 8640 % 12,
                          1 + i / 288 % 28, i / 12 % 24, i * 5 % 60, i % 60);
            std::string text = "Livraison prévue à l'entrepôt de Cotonou, camion n° " +
                               std::to_string(i) + ", merci de confirmer la réception.";
            // Hits are 7, 107, 207 and so on, 1,000 in all. As 100 is a multiple of both 20 and 4,
            // they all fall in group-7 and have the same sender.
            if (i % 100 == 7) {
                text += " Inventaire à refaire avant vendredi.";
            }
            batch.push_back(LocalMessage{"msg-" + std::to_string(1000000 + i),
                                         "group-" + std::to_string(i % kSearchGroups), "user-x",
                                         senders[i % 4], "device-x", false,
                                         tw::crypto::TextPayload{text, at}, at});
            // The total must be a multiple of 2,000, as nothing after the loop writes a remainder;
            // here there are 50 full batches.
            if (batch.size() == 2000) {
                run(store->addMessages(std::move(batch)));
                // A moved-from vector has no guaranteed content, so it is cleared before being
                // filled again.
                batch.clear();
            }
        }
    }
};

// The first caller builds the corpus and the later ones share it. Both search benchmarks call this
// before their loop, so the building is not timed.
SearchCorpus& searchCorpus() {
    static SearchCorpus corpus;
    return corpus;
}

void Search_100k_Ours(benchmark::State& state) {
    auto store = searchCorpus().store;
    for (auto _ : state) {
        // The word is stored as "Inventaire" and searched in capitals, so the expected 1,000 hits
        // also depend on the search ignoring case.
        const auto hits = run(store->search({"INVENTAIRE", {}, 5000, {}}, {}));
        if (hits.size() != kSearchCorpus / 100) {
            state.SkipWithError("wrong count");
        }
    }
}

void Search_100k_List(benchmark::State& state) {
    auto store = searchCorpus().store;
    for (auto _ : state) {
        std::size_t listed = 0;
        for (int group = 0; group < kSearchGroups; ++group) {
            // Each group's full result is built and only its size kept, so the sum must come to
            // the whole corpus.
            listed += run(store->listMessages("group-" + std::to_string(group))).size();
        }
        if (listed != kSearchCorpus) {
            state.SkipWithError("wrong count");
        }
    }
}

// Receiving 2,000 acts (edits, reactions, deletions of distinct messages) in
// batches of 200 into a history of 10,000 messages, against receiving 2,000 new
// messages the same way.
constexpr int kActs = 2000;

std::vector<LocalMessage> makeActs() {
    std::vector<LocalMessage> acts;
    for (int i = 0; i < kActs; ++i) {
        // Every fifth message: act 0 targets message 0 and act 1,999 targets message 9,995, so no
        // two acts share a target and all exist among the 10,000.
        const LocalMessage& target = messages()[static_cast<std::size_t>(i) * 5];
        const std::string at = "2026-12-28T12:00:00.000Z";
        // Out of every five acts, two are edits, two reactions and one a deletion: 800, 800 and
        // 400 in all.
        tw::crypto::PlainPayload plain =
            i % 5 < 2   ? tw::crypto::editPayload(target.id, "Livraison reportée à jeudi", at, {})
            : i % 5 < 4 ? tw::crypto::reactionPayload(target.id, "👍", at, false)
                        : tw::crypto::deletePayload(target.id, at);
        // Edits and deletions from the author, reactions from another member.
        const bool author = i % 5 < 2 || i % 5 == 4;
        // The act's row carries its target's creation time, while the payload has the act's own
        // time.
        acts.push_back(LocalMessage{"act-" + std::to_string(i), kGroup,
                                    author ? "user-awa" : "user-bob", author ? "Awa Diallo" : "Bob",
                                    author ? "device-awa" : "device-bob", false, std::move(plain),
                                    target.createdAt});
    }
    return acts;
}

// The counterpart of makeActs: as many messages in the same group, which refer to no earlier one.
std::vector<LocalMessage> makeNewMessages() {
    std::vector<LocalMessage> fresh;
    for (int i = 0; i < kActs; ++i) {
        const std::string at = "2026-12-28T12:00:00.000Z";
        fresh.push_back(LocalMessage{"new-" + std::to_string(i), kGroup, "user-bob", "Bob",
                                     "device-bob", false,
                                     tw::crypto::TextPayload{"Bien reçu, merci", at}, at});
    }
    return fresh;
}

// Builds a fresh history of 10,000 messages for each iteration, off the clock, because acts
// already applied would otherwise be received a second time. Only the batches of incoming messages
// are timed.
void receiveInto(benchmark::State& state, const std::vector<LocalMessage>& incoming) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto vault = std::make_shared<Vault>();
        auto store = run(openHistoryStore(vault, "user-1", folder.path()));
        run(store->addMessages(messages()));
        state.ResumeTiming();
        for (std::size_t offset = 0; offset < incoming.size(); offset += kBatch) {
            // The end of the batch is not checked against the size, so incoming must hold a
            // multiple of 200 messages; 2,000 make ten batches.
            run(store->addMessages(std::vector<LocalMessage>(
                incoming.begin() + static_cast<std::ptrdiff_t>(offset),
                incoming.begin() + static_cast<std::ptrdiff_t>(offset + kBatch))));
        }
        // Letting go of the store is kept off the clock, unlike in the W5 write benchmarks. Timing
        // resumes before the iteration ends because the library expects a running timer there.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

void Acts_Apply(benchmark::State& state) {
    // Static, as the library may call this function several times while it settles on an iteration
    // count; the acts are then built only once, before the loop.
    static const auto acts = makeActs();
    receiveInto(state, acts);
}

void Acts_PlainMessages(benchmark::State& state) {
    static const auto fresh = makeNewMessages();
    receiveInto(state, fresh);
}

} // namespace

BENCHMARK(W5_Write_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W5_Write_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W5_Write_Raw_Normal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W5_List_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W5_List_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Timed by the wall clock, because the CPU time of the benchmark's thread would leave out any work
// done on other threads.
BENCHMARK(Search_100k_Ours)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(Search_100k_List)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(Acts_Apply)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Acts_PlainMessages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Must precede the benchmarks, which use libsodium for keys, nonces and sealing. It returns 1
    // when already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) {
        return 1;
    }
    // The benchmarks are referred to by name, so renaming a function above means renaming it here
    // too. The counts beside the rates are the rows handled in one iteration.
    return tw::bench::runWithFigures(
        argc, argv,
        {{"w5_write_ratio", {"W5_Write_Ours", "W5_Write_Raw"}},
         {"w5_list_ratio", {"W5_List_Ours", "W5_List_Raw"}},
         // The share of NORMAL's write speed that FULL keeps.
         {"w5_write_full_vs_normal", {"W5_Write_Raw", "W5_Write_Raw_Normal"}},
         // Listing and opening the same rows against searching them.
         {"search_vs_list_ratio", {"Search_100k_Ours", "Search_100k_List"}},
         // The store's part of receiving acts against as many new messages.
         {"store_acts_vs_plain_ratio", {"Acts_Apply", "Acts_PlainMessages"}}},
        {{"w5_write_rows_per_s", "W5_Write_Ours", kMessages},
         {"w5_list_rows_per_s", "W5_List_Ours", kMessages},
         {"store_acts_per_s", "Acts_Apply", kActs}},
        {{"search_100k_ms", "Search_100k_Ours"}});
}
