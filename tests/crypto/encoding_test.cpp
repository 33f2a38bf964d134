/*
 * Pins down the text encodings and hashes that keys, ciphertexts and ids pass through: Base64 both
 * ways, message ids, SHA-256 and the key fingerprint. The encoder is held to exact output, while
 * the decoder is held to a lenient reading in which stray characters, line breaks and missing
 * padding do not fail. Fingerprints take a Base64 key, so that leniency carries over to them: two
 * spellings of one key must give one fingerprint. The tests share no state.
 */
#include "crypto/encoding.h"
#include "crypto/fingerprint.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace tw::crypto;

namespace {

// Takes ints so that values such as 0xfb can be listed without a cast, and appends them one by one
// so that a zero byte is kept; building from a C string would stop at it.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

struct Base64Case {
    const char* text;
    QByteArray decoded;
};

} // namespace

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(toBase64(QByteArray(plain)), encoded) << plain;
        EXPECT_EQ(fromBase64(encoded), QByteArray(plain)) << encoded;
    }
    // These inputs cover what the C strings above cannot hold or do not reach. The bits of fb ff
    // split into 111110, 111111 and 1111 padded to 111100, which are 62, 63 and 60, hence "+/8=".
    EXPECT_EQ(toBase64(bytes({0x00})), "AA==");
    EXPECT_EQ(toBase64(bytes({0xfb, 0xff})), "+/8=");
}

TEST(Base64, DecodesLeniently) {
    const QByteArray zero = bytes({0x00});
    // Dropping characters can leave too few to decode: "-_8=" keeps only the 8, whose six bits
    // make no byte, while "-_-_AA" keeps AA and gives one zero byte.
    const Base64Case cases[] = {
        {"", {}},
        {"AA==", zero},
        {"AA=", zero},
        {"AA", zero},
        {"A A\n=\r\n=", zero},
        {"A", {}},      // a lone trailing character gives no byte
        {"AB==", zero}, // leftover low bits are ignored
        {"Zm9v\nYmFy", "foobar"},
        {"Zm8=Zm8=", bytes({0x66, 0x6f, 0x19, 0x9b})}, // inner padding dropped, characters run on
        {"-_8=", {}}, // URL-safe characters dropped, not translated
        {"-_-_AA", bytes({0x00})},
        {"!!!", {}},
        {"Zm9vY", "foo"}, // n mod 4 == 1: the fifth character adds nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromBase64(c.text), c.decoded) << '"' << c.text << '"';
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    QByteArray data;
    for (int length = 0; length < 300; ++length) {
        const std::string text = toBase64(data);
        // Each started group of three bytes takes four characters: length 4 gives (4 + 2) / 3 * 4
        // = 8.
        EXPECT_EQ(text.size(), static_cast<std::size_t>((length + 2) / 3 * 4));
        EXPECT_EQ(fromBase64(text), data);
        EXPECT_EQ(toBase64(fromBase64(text)), text);
        // Appending last keeps data.size() equal to length in the checks above. Since 37 is odd,
        // the first 256 appended values are all different, so each byte value occurs.
        data.append(static_cast<char>(length * 37 + 11));
    }
}

TEST(MessageId, IsVersion4UuidInLowerCase) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = newMessageId();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // The set merges equal ids, so a size of 200 means that none was repeated.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Sha256, MatchesFipsVectorsWholeAndStreamed) {
    EXPECT_EQ(sha256Hex(QByteArray()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(QByteArray("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const QByteArray million(1'000'000, 'a');
    Sha256 streamed;
    // The step of 12289 is one more than a multiple of SHA-256's 64-byte block, so pieces start at
    // shifting places within a block. The last piece is shorter, 4591 bytes, and the min keeps the
    // view inside the buffer.
    for (qsizetype offset = 0; offset < million.size(); offset += 4096 * 3 + 1) {
        streamed.update(QByteArrayView(million.constData() + offset,
                                       std::min<qsizetype>(4096 * 3 + 1, million.size() - offset)));
    }
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(streamed.finalHex(), expected);
    EXPECT_EQ(sha256Hex(million), expected);
}

TEST(Fingerprint, MatchesIndependentlyComputedValues) {
    // Expected values from BLAKE2b-128 computed outside this code base.
    QByteArray ascending;
    for (int i = 0; i < 32; ++i) {
        ascending.append(static_cast<char>(i));
    }
    // A slash stands for six one bits and the closing 8 for 111100, so that key decodes to bytes
    // that are all 0xff. An empty key is not refused: it gets the fingerprint of no bytes.
    const std::pair<std::string, const char*> cases[] = {
        {toBase64(ascending), "2362 1437 2593 7380 0791 2336"},
        {"//////////////////////////////////////////8=", "3562 2965 7020 7268 7604 1772"},
        // Leniency: the same key with noise decodes to the same bytes.
        {"//////////////////////////////////////////8", "3562 2965 7020 7268 7604 1772"},
        {"", "1942 6945 5791 8448 0045 4933"},
    };
    for (const auto& [key, expected] : cases) {
        const std::string fp = fingerprint(key);
        EXPECT_EQ(fp, expected) << key;
        // Six groups of four digits and five spaces make 29.
        EXPECT_EQ(fp.size(), 29u);
    }
}
