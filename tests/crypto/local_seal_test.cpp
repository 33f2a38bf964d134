/*
 * Seals bytes under a 32-byte key and a label, and checks that they open only with the same key
 * and label. The label is not needed to find the blob but must be given again on opening, which
 * keeps a blob from being used in another place. Both ways of opening, into a new array and into a
 * buffer the caller keeps, are held to the same refusals.
 */
#include "core/error.h"
#include "crypto/local_seal.h"

#include <gtest/gtest.h>

using namespace tw::crypto;

namespace {

const QByteArray kKey(32, '\x42');

} // namespace

TEST(LocalSeal, SealsWithFreshNonceAndOpensUnderSameLabel) {
    const QByteArray empty = sealLocal(kKey, QByteArray());
    // Sealing adds a fixed 40 bytes, so even an empty plaintext gives a blob.
    EXPECT_EQ(empty.size(), 40);
    EXPECT_EQ(openLocal(kKey, empty), QByteArray());

    const QByteArray plain("bonjour");
    const QByteArray a = sealLocal(kKey, plain, kHistoryLabel);
    const QByteArray b = sealLocal(kKey, plain, kHistoryLabel);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), plain.size() + 40);
    EXPECT_EQ(openLocal(kKey, a, kHistoryLabel), plain);
    EXPECT_EQ(openLocal(kKey, b, kHistoryLabel), plain);

    // Into a buffer kept across blobs: the plaintext, then the room asked for.
    std::string buffer(100, 'x');
    // Returns the length of the plaintext, 7, while the buffer shrinks from 100 to 7 + 8 = 15
    // bytes. A caller must use the returned length, not the buffer's size.
    EXPECT_EQ(openLocalInto(kKey, a, kHistoryLabel, buffer, 8), 7u);
    EXPECT_EQ(buffer.size(), 15u);
    EXPECT_EQ(buffer.substr(0, 7), "bonjour");
    // This blob was sealed without naming a label and opens under kLocalLabel, so that is the
    // default.
    EXPECT_EQ(openLocalInto(kKey, empty, kLocalLabel, buffer), 0u);
    EXPECT_TRUE(buffer.empty());
}

TEST(LocalSeal, FileChunkLabelHasIdAndDecimalIndex) {
    EXPECT_EQ(fileChunkLabel("abc", 0), "tarnwell/file|abc|0");
    EXPECT_EQ(fileChunkLabel("abc", 12), "tarnwell/file|abc|12");
}

TEST(LocalSeal, RefusesEveryMismatch) {
    const QByteArray chunk = sealLocal(kKey, "morceau", fileChunkLabel("t1", 3));
    const QByteArray history = sealLocal(kKey, "ligne", kHistoryLabel);
    // QByteArray copies on write, so changing this one leaves `chunk` intact for the other cases.
    QByteArray flipped = chunk;
    flipped[30] = static_cast<char>(flipped[30] ^ 1);

    struct Case {
        const char* name;
        QByteArray key;
        QByteArray blob;
        std::string label;
    };
    // Each case has one thing wrong. 39 bytes is one less than the smallest possible blob, so it
    // must be refused by length.
    const Case cases[] = {
        {"next index", kKey, chunk, fileChunkLabel("t1", 4)},
        {"other transfer", kKey, chunk, fileChunkLabel("t2", 3)},
        {"file chunk as history", kKey, chunk, std::string(kHistoryLabel)},
        {"history as file chunk", kKey, history, fileChunkLabel("t1", 3)},
        {"history as default", kKey, history, std::string(kLocalLabel)},
        {"other key", QByteArray(32, '\x43'), history, std::string(kHistoryLabel)},
        {"changed byte", kKey, flipped, fileChunkLabel("t1", 3)},
        {"39 bytes", kKey, history.left(39), std::string(kHistoryLabel)},
        {"empty blob", kKey, QByteArray(), std::string(kHistoryLabel)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW((void)openLocal(c.key, c.blob, c.label), tw::Error) << c.name;
        std::string buffer;
        EXPECT_THROW((void)openLocalInto(c.key, c.blob, c.label, buffer), tw::Error) << c.name;
    }
}

TEST(LocalSeal, RejectsKeysThatAreNot32Bytes) {
    EXPECT_THROW((void)sealLocal(QByteArray(31, 'k'), "x"), tw::Error);
    // The blob has the minimum 40 bytes, so its length is not what is wrong.
    EXPECT_THROW((void)openLocal(QByteArray(33, 'k'), QByteArray(40, 'x')), tw::Error);
}
