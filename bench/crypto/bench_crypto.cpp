// W1–W4: our crypto wrappers against the same work done with raw libsodium and
// OpenSSL calls in the same process.

#include "common/figures.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "crypto/local_seal.h"

#include <array>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <simdjson.h>
#include <sodium.h>
#include <string>
#include <vector>

using namespace tw::crypto;

namespace {

// Times four workloads in pairs, one case through the tw::crypto functions and one through direct
// library calls. The inputs are built once, on the first call to page(), group() or document(), so
// key generation and test data stay outside the timed loops. main initialises libsodium before a
// case can reach those functions, then passes the case names to runWithFigures, which turns the
// recorded times into ratios. The raw cases rebuild the same strings and byte layouts by hand, so
// a change to the envelope or chunk format has to be repeated here for the pairs to stay
// comparable.
constexpr int kPageSize = 200;
constexpr int kRecipients = 50;
constexpr qsizetype kDocumentSize = 100 * 1024 * 1024;
// A 100 MiB document does not divide evenly into 48 KiB chunks: 2133 full chunks cover 104841216
// bytes and a last one of 16384 bytes remains, so both W3 loops clamp the final size.
constexpr qsizetype kChunkSize = 48 * 1024;

const PlainPayload kMessage =
    TextPayload{"Réunion demain à 9 h au dépôt de Cotonou, merci de confirmer votre présence.",
                "2026-12-13T09:30:00.000Z"};

// Decoded base64 is shorter than its text, so a buffer of text.size() bytes is large enough, and
// the length reported by libsodium then trims it. A 32-byte key arrives as 44 characters: 44 bytes
// are allocated and 32 are kept.
std::vector<unsigned char> raw64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

std::string rawTo64(const unsigned char* data, size_t size) {
    // The length libsodium gives includes the closing NUL, which the string must not keep: 32
    // bytes need 45 characters here, and 44 are left after pop_back.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// Both key pairs are member initialisers, so they exist before the constructor body seals with
// them. The messages share their text but have their own ids, and each is sealed for the single
// device whose keys are in me, which is why the cases can open all of them with p.me.
struct Page {
    Sender sender{"device-sender", generateDeviceKeys()};
    DeviceKeys me = generateDeviceKeys();
    std::vector<Delivery> deliveries;

    Page() {
        const std::vector<Recipient> recipients{{"device-me", "user-me", me.signPk, me.boxPk}};
        for (int i = 0; i < kPageSize; ++i) {
            const Envelope envelope =
                sealEnvelope(newMessageId(), "group-1", sender, recipients, kMessage);
            deliveries.push_back(Delivery::forDevice(envelope, "device-me", "user-sender",
                                                     "2026-12-13T09:30:00.000Z"));
        }
    }
};

const Page& page() {
    // A function-local static is built on first use, hence after sodium_init in main; a
    // namespace-scope object would generate its keys before main starts.
    static const Page instance;
    return instance;
}

// One iteration opens the whole page of 200 deliveries, and main relies on this when it passes
// kPageSize as the items per iteration. wrappedKey is dereferenced without a test because the
// deliveries come from Page, which seals them for this device.
void W1_OpenPage_Ours(benchmark::State& state) {
    const Page& p = page();
    for (auto _ : state) {
        for (const Delivery& delivery : p.deliveries) {
            benchmark::DoNotOptimize(
                openEnvelope(delivery, *delivery.wrappedKey, p.me, p.sender.keys.signPk));
        }
    }
}

// The payload's fields read with simdjson's parser, as a careful programmer would.
struct RawText {
    std::string type;
    std::string text;
    std::string sentAt;
};

// Follows the order verify, unwrap, decrypt, parse. The base64 decoding of keys and fields is
// inside the loop because it is part of the work of opening a delivery. The parser lives outside
// it, so its buffers are reused from one message to the next.
void W1_OpenPage_Raw(benchmark::State& state) {
    const Page& p = page();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const Delivery& d : p.deliveries) {
            const auto signature = raw64(*d.signature);
            const auto signPk = raw64(p.sender.keys.signPk);
            const auto ciphertext = raw64(*d.ciphertext);
            const auto nonce = raw64(*d.nonce);
            std::array<unsigned char, 32> digest{};
            crypto_generichash(digest.data(), 32, ciphertext.data(), ciphertext.size(), nullptr, 0);
            // The signature covers a digest of the ciphertext, not the ciphertext itself, and
            // takes the nonce in its base64 form. This text must match the signed one byte for
            // byte, separators included, or verification fails.
            const std::string input = "tarnwell/v1/sig|" + d.groupId + "|" + d.id + "|" +
                                      d.senderDeviceId + "|" + *d.nonce + "|" +
                                      rawTo64(digest.data(), 32);
            if (crypto_sign_verify_detached(signature.data(),
                                            reinterpret_cast<const unsigned char*>(input.data()),
                                            input.size(), signPk.data()) != 0) {
                state.SkipWithError("verify");
            }
            const auto wrapped = raw64(*d.wrappedKey);
            const auto boxPk = raw64(p.me.boxPk);
            const auto boxSk = raw64(p.me.boxSk);
            std::array<unsigned char, 32> key{};
            if (crypto_box_seal_open(key.data(), wrapped.data(), wrapped.size(), boxPk.data(),
                                     boxSk.data()) != 0) {
                state.SkipWithError("unwrap");
            }
            // The associated data is not encrypted but is authenticated: a different group,
            // message id or sender device makes the decryption below fail.
            const std::string ad = "tarnwell/v1|" + d.groupId + "|" + d.id + "|" + d.senderDeviceId;
            // The ciphertext ends with a 16-byte tag, so the plain text is 16 bytes shorter. The
            // subtraction needs at least 16 bytes of ciphertext.
            std::string text(ciphertext.size() - 16, '\0');
            unsigned long long length = 0;
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                    reinterpret_cast<unsigned char*>(text.data()), &length, nullptr,
                    ciphertext.data(), ciphertext.size(),
                    reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce.data(),
                    key.data()) != 0) {
                state.SkipWithError("decrypt");
            }
            text.resize(length);
            simdjson::dom::element doc;
            RawText payload;
            std::string_view field;
            // The DOM parser picks the machine's fastest kernel at run time.
            if (parser.parse(text).get(doc) || doc["t"].get_string().get(field)) {
                state.SkipWithError("parse");
            }
            // field is a view into memory owned by the parser and lasts until its next parse, so
            // the payload takes copies.
            payload.type = field;
            // get returns an error code, zero on success. A missing or non-string field therefore
            // leaves this member empty instead of failing the case, unlike "t" above.
            if (!doc["text"].get_string().get(field)) {
                payload.text = field;
            }
            if (!doc["sentAt"].get_string().get(field)) {
                payload.sentAt = field;
            }
            benchmark::DoNotOptimize(payload);
        }
    }
}

// Fifty devices with their own key pairs, of which the public halves are kept. The index in the
// name keeps device ids distinct; W2_Seal50_Raw uses them as object keys, where a duplicate would
// overwrite an earlier entry.
struct Group {
    Sender sender{"device-sender", generateDeviceKeys()};
    std::vector<Recipient> recipients;
    Group() {
        for (int i = 0; i < kRecipients; ++i) {
            const DeviceKeys keys = generateDeviceKeys();
            recipients.push_back({"device-" + std::to_string(i), "user", keys.signPk, keys.boxPk});
        }
    }
};

const Group& group() {
    static const Group instance;
    return instance;
}

void W2_Seal50_Ours(benchmark::State& state) {
    const Group& g = group();
    for (auto _ : state) {
        // The message id is a constant, so generating one is not part of the measured time; the
        // raw case uses the same id.
        benchmark::DoNotOptimize(sealEnvelope("9b2e4c1a-7d3f-4e21-a8b0-5c6d7e8f9a0b", "group-1",
                                              g.sender, g.recipients, kMessage));
    }
}

// The text is encrypted once under a fresh key, and that key is then wrapped separately for each
// recipient. A larger group thus adds wrapping work but no further encryption of the text.
void W2_Seal50_Raw(benchmark::State& state) {
    const Group& g = group();
    const std::string id = "9b2e4c1a-7d3f-4e21-a8b0-5c6d7e8f9a0b";
    for (auto _ : state) {
        std::array<unsigned char, 32> key{};
        std::array<unsigned char, 24> nonce{};
        randombytes_buf(key.data(), key.size());
        randombytes_buf(nonce.data(), nonce.size());
        const std::string text = nlohmann::json{
            {"t", "text"},
            {"text", kMessage.as<TextPayload>()->text},
            {"sentAt",
             kMessage.sentAt()}}.dump();
        const std::string ad = "tarnwell/v1|group-1|" + id + "|" + g.sender.deviceId;
        // The encryption appends a 16-byte tag and fills this buffer exactly, so ciphertext.size()
        // can be used below instead of length.
        std::vector<unsigned char> ciphertext(text.size() + 16);
        unsigned long long length = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            ciphertext.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
            nonce.data(), key.data());
        const std::string nonceText = rawTo64(nonce.data(), nonce.size());
        const std::string ciphertextText = rawTo64(ciphertext.data(), ciphertext.size());
        std::array<unsigned char, 32> digest{};
        crypto_generichash(digest.data(), 32, ciphertext.data(), ciphertext.size(), nullptr, 0);
        std::string input = "tarnwell/v1/sig|group-1|";
        input.append(id).append("|").append(g.sender.deviceId).append("|");
        input.append(nonceText).append("|").append(rawTo64(digest.data(), 32));
        const auto signSk = raw64(g.sender.keys.signSk);
        std::array<unsigned char, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                             signSk.data());
        nlohmann::ordered_json keys = nlohmann::ordered_json::object();
        for (const Recipient& r : g.recipients) {
            const auto boxPk = raw64(r.boxPk);
            // A sealed box adds 48 bytes, a 32-byte one-time public key and a 16-byte tag, to the
            // 32-byte message key: 80 in all.
            std::array<unsigned char, 80> wrapped{};
            crypto_box_seal(wrapped.data(), key.data(), key.size(), boxPk.data());
            keys[r.deviceId] = rawTo64(wrapped.data(), wrapped.size());
        }
        benchmark::DoNotOptimize(keys);
        benchmark::DoNotOptimize(rawTo64(signature.data(), 64));
    }
}

const QByteArray& document() {
    static const QByteArray data = [] {
        // Zero-filling 100 MiB is skipped because the next line overwrites the whole array.
        QByteArray bytes(kDocumentSize, Qt::Uninitialized);
        randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
        return bytes;
    }();
    return data;
}

void W3_SealOpen100MiB_Ours(benchmark::State& state) {
    const QByteArray& data = document();
    const QByteArray key(32, '\x11');
    for (auto _ : state) {
        // Numbering restarts with each pass over the document. The index goes into the label, and
        // the same label must be given to sealLocal and openLocal for the chunk to open.
        std::uint64_t index = 0;
        for (qsizetype offset = 0; offset < data.size(); offset += kChunkSize, ++index) {
            // A view, so the chunk is handed to sealLocal without first being copied out of the
            // document.
            const QByteArrayView chunk(data.constData() + offset,
                                       std::min(kChunkSize, data.size() - offset));
            const std::string label = fileChunkLabel("6d1a3a0e-4c1f-4b7e-9b55-1f0d8e2c7a10", index);
            const QByteArray blob = sealLocal(key, chunk, label);
            benchmark::DoNotOptimize(openLocal(key, blob, label));
        }
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void W3_SealOpen100MiB_Raw(benchmark::State& state) {
    const QByteArray& data = document();
    const std::array<unsigned char, 32> key{};
    // A sealed chunk is a 24-byte nonce, the ciphertext and a 16-byte tag, hence 40 bytes more
    // than its content. Both buffers are sized for a full chunk and reused, so the loop allocates
    // neither.
    std::vector<unsigned char> blob(kChunkSize + 40);
    std::vector<unsigned char> plain(kChunkSize);
    for (auto _ : state) {
        std::uint64_t index = 0;
        for (qsizetype offset = 0; offset < data.size(); offset += kChunkSize, ++index) {
            const auto size = static_cast<size_t>(std::min(kChunkSize, data.size() - offset));
            const std::string label =
                "tarnwell/file|6d1a3a0e-4c1f-4b7e-9b55-1f0d8e2c7a10|" + std::to_string(index);
            const auto* ad = reinterpret_cast<const unsigned char*>(label.data());
            randombytes_buf(blob.data(), 24);
            unsigned long long length = 0;
            crypto_aead_xchacha20poly1305_ietf_encrypt(
                blob.data() + 24, &length,
                reinterpret_cast<const unsigned char*>(data.constData() + offset), size, ad,
                label.size(), nullptr, blob.data(), key.data());
            // The nonce is read back from the start of blob, and the input is size + 16 bytes, not
            // the whole buffer: for the last chunk that is 16400 bytes, and what follows them is
            // left over from an earlier chunk.
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                    plain.data(), &length, nullptr, blob.data() + 24, size + 16, ad, label.size(),
                    blob.data(), key.data()) != 0) {
                state.SkipWithError("decrypt");
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    // Sealing and opening a chunk count its bytes once, so the reported rate is for the full round
    // trip.
    state.SetBytesProcessed(state.iterations() * data.size());
}

void W4_Sha256_100MiB_Ours(benchmark::State& state) {
    const QByteArray& data = document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256Hex(data));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void W4_Sha256_100MiB_Raw(benchmark::State& state) {
    const QByteArray& data = document();
    for (auto _ : state) {
        std::array<unsigned char, 32> digest{};
        unsigned int length = 0;
        EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest.data(), &length,
                   EVP_sha256(), nullptr);
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char b : digest) {
            // The high four bits are written first, then the low four: 0x3f gives "3f", and the
            // 32-byte digest gives 64 characters.
            text.push_back(hex[b >> 4]);
            text.push_back(hex[b & 15]);
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

} // namespace

BENCHMARK(W1_OpenPage_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(W1_OpenPage_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(W2_Seal50_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(W2_Seal50_Raw)->Unit(benchmark::kMicrosecond);
// Runs for at least two seconds, since a single pass covers 100 MiB. The time setting does not
// become part of function_name, under which the reporter stores results, so the plain names in
// main still match.
BENCHMARK(W3_SealOpen100MiB_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W3_SealOpen100MiB_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W4_Sha256_100MiB_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(W4_Sha256_100MiB_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // A negative result means failure; libsodium returns 1 when it was already initialised, which
    // is fine here.
    if (sodium_init() < 0) {
        return 1;
    }
    // These names must equal the registered function names: a case without a recorded time has its
    // figure left out, with no error. Our case comes first in each pair, so a ratio above 1 means
    // ours is faster; 40 ms against a raw 30 ms prints 0.750. At 40 ms a page, w1_open_per_s is
    // 200 / 0.040 = 5000.
    return tw::bench::runWithFigures(
        argc, argv,
        {{"w1_open_page_ratio", {"W1_OpenPage_Ours", "W1_OpenPage_Raw"}},
         {"w2_seal_50_ratio", {"W2_Seal50_Ours", "W2_Seal50_Raw"}},
         {"w3_chunks_100mib_ratio", {"W3_SealOpen100MiB_Ours", "W3_SealOpen100MiB_Raw"}},
         {"w4_sha256_100mib_ratio", {"W4_Sha256_100MiB_Ours", "W4_Sha256_100MiB_Raw"}}},
        {{"w1_open_per_s", "W1_OpenPage_Ours", kPageSize}});
}
