// The fast reader of stored records gives exactly what the general reader gives,
// or nothing (and the general reader then decides), for every shape a record
// can take on disk; the fast writer writes exactly the general writer's bytes.

#include "core/error.h"
#include "core/json.h"
#include "storage/record_reader.h"
#include "storage/record_writer.h"

#include <gtest/gtest.h>

using tw::storage::LocalMessage;
using tw::storage::RecordReader;

namespace {

// Copies the text into a buffer with padding() extra bytes after it, while the view passed on
// still ends at the text's own size. The buffer is gone once this returns, so the message handed
// back must not refer to it.
std::optional<LocalMessage> readFast(RecordReader& reader, const std::string& text) {
    std::string padded = text;
    padded.resize(text.size() + RecordReader::padding());
    return reader.read(std::string_view(padded.data(), text.size()));
}

// The fields shared by most records below, without the opening brace and with a trailing comma, so
// that a case adds "plain" and what follows. A case that puts these fields last has to cut that
// comma off.
const std::string kHead = R"("id":"6f1c0d1e-8a41-4a52-9c4e-2f0b8f7c1a11","groupId":"grp-1",)"
                          R"("senderUserId":"usr-awa","senderName":"Awa Diallo",)"
                          R"("senderDeviceId":"dev-awa","mine":false,)";

TEST(RecordReader, ReadsEveryRecordAsTheGeneralReaderDoes) {
    const std::string records[] = {
        "{" + kHead +
            R"("plain":{"t":"text","text":"Bonjour à tous\nligne 2 \"cité\" \u00e9\ud83d\ude00","sentAt":"2026-12-13T09:30:00.000Z"},)"
            R"("createdAt":"2026-12-13T09:30:01.000Z"})",
        "{" + kHead +
            R"("plain":{"t":"file","fileId":"f-1","name":"devis.pdf","size":1572864,"mime":"application/pdf","sha256":"ab","key":"k","sentAt":"x"},)"
            R"("createdAt":"2026-12-13T09:30:01.000Z","shared":true,"localNotice":true})",
        // Payloads as they came: any value, extra fields, numbers of every kind.
        "{" + kHead +
            R"("plain":{"t":"text","text":"a","extra":[1,-2,3.5,1e300,18446744073709551615,-9223372036854775808,true,null,{"z":1,"a":2}],"sentAt":7},)"
            R"("createdAt":"2026-12-13T09:30:01.000Z"})",
        "{" + kHead + R"("plain":"pas un objet","createdAt":"2026-12-13T09:30:01.000Z"})",
        "{" + kHead + R"("plain":null,"createdAt":"2026-12-13T09:30:01.000Z","inconnu":{"x":1}})",
        // Fields in another order.
        R"({"createdAt":"2026-12-13T09:30:01.000Z","plain":{"t":"notice","text":"Message illisible"},)" +
            kHead.substr(0, kHead.size() - 1) + "}",
        "{" + kHead + R"("plain":{"a":-0,"b":-0.0,"c":0.1,"d":-1e-300},"createdAt":"c"})",
        // A key repeated inside the payload: the last value, at the first place.
        "{" + kHead + R"("plain":{"t":"text","text":"un","text":"deux"},"createdAt":"c"})",
        // Near misses of a text message's usual form stay exactly as they came.
        "{" + kHead + R"("plain":{"text":"a","t":"text","sentAt":"s"},"createdAt":"c"})",
        "{" + kHead + R"("plain":{"t":"text","text":"a","sentAt":"s","x":1},"createdAt":"c"})",
        "{" + kHead + R"("plain":{"t":"texte","text":"a","sentAt":"s"},"createdAt":"c"})",
        "{" + kHead + R"("plain":{"t":"text","text":"a","sentAt":null},"createdAt":"c"})",
        "{" + kHead + R"("plain":{"t":"text","text":"a","at":"s"},"createdAt":"c"})",
    };
    // One reader serves the whole list, so anything a record left behind in it would show up as a
    // difference in a later one.
    RecordReader reader;
    for (const std::string& text : records) {
        const LocalMessage expected = LocalMessage::fromJson(tw::json::parse(text));
        const auto fast = readFast(reader, text);
        // Having no answer is a failure here, although the reader may give none: these shapes must
        // be handled by the fast path itself. It also has to stop the test, since the next lines
        // dereference the result.
        ASSERT_TRUE(fast.has_value()) << text;
        // Comparing the written text also checks the order of the fields and the way each number
        // is written, which comparing values alone could let through.
        EXPECT_EQ(fast->toJson().dump(), expected.toJson().dump()) << text;
        EXPECT_EQ(fast->plain, expected.plain) << text;
    }
}

TEST(RecordReader, LeavesEveryOddRecordToTheGeneralReader) {
    // Some of these are valid JSON that the fast reader must still decline, such as an id that is
    // a number, "mine" given twice, or an integer too large for 64 bits. Declining means an empty
    // result, not an exception.
    const std::string cases[] = {
        "",
        "pas du JSON",
        "[]",
        "{" + kHead + R"("createdAt":"c"})",          // no payload
        "{" + kHead + R"("plain":{},"createdAt":5})", // a time that is not text
        "{" + kHead + R"("plain":{}})",               // no time: the stored one serves
        R"({"id":1,"groupId":"g","senderUserId":"u","senderName":"n","senderDeviceId":"d","mine":false,"plain":{},"createdAt":"c"})",
        "{" + kHead + R"("mine":true,"plain":{},"createdAt":"c"})", // a field twice
        "{" + kHead + R"("plain":{"n":123456789012345678901234567890},"createdAt":"c"})",
    };
    RecordReader reader;
    for (const std::string& text : cases) {
        EXPECT_FALSE(readFast(reader, text).has_value()) << text;
    }
}

TEST(RecordReader, BothReadersDrawTheDepthLimitAtTheSameLevel) {
    // The record itself is one level; its payload takes the rest.
    const auto nested = [](int payloadDepth) {
        // The string constructor takes an unsigned count. A depth of 2 gives "plain":[[]], which
        // makes three levels with the record's own braces.
        const auto depth = static_cast<std::size_t>(payloadDepth);
        return "{" + kHead + R"("plain":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(,"createdAt":"c"})";
    };
    RecordReader reader;
    // kMaxDepth - 1 arrays plus the record make exactly kMaxDepth levels, the deepest text both
    // readers take. One more array, the first depth in the loop below, goes over the limit.
    const std::string deepest = nested(tw::json::kMaxDepth - 1);
    ASSERT_TRUE(readFast(reader, deepest).has_value());
    EXPECT_NO_THROW((void)LocalMessage::fromJson(tw::json::parse(deepest)));
    // The second depth is far past the limit, to check that very deep input is refused in the same
    // way as input one level too deep.
    for (const int depth : {tw::json::kMaxDepth, 100'000}) {
        EXPECT_FALSE(readFast(reader, nested(depth)).has_value()) << depth;
        // The two refuse differently: the fast reader returns nothing, while the general parser
        // throws, before any message is built.
        EXPECT_THROW((void)tw::json::parse(nested(depth)), tw::Error) << depth;
    }
}

TEST(RecordWriter, WritesTheGeneralWritersBytes) {
    std::string controls;
    // Builds the 32 control characters one by one, starting with the zero byte, which would end a
    // plain string literal read as a C string.
    for (int c = 0; c < 0x20; ++c) {
        controls += static_cast<char>(c);
    }
    // The last two hold bytes that are not valid UTF-8: \xff and \xfe occur in no character, and
    // \xc3 opens a two-byte character that never ends. Both writers must treat them alike.
    const std::string texts[] = {
        "",
        "Bonjour à tous",
        "\"cité\" \\ barre / 😀 \x7f",
        controls,
        "octet invalide \xff\xfe puis suite",
        "\xc3",
    };
    for (const std::string& text : texts) {
        // Optional fields are left out when false, so both values are needed to compare the short
        // and the long form of a record.
        for (const bool flags : {false, true}) {
            // The text goes into the id, the sender's name and the payload, so escaping is
            // compared in each of these places.
            LocalMessage message{"id-" + text,
                                 "grp-1",
                                 "usr-1",
                                 text,
                                 "dev-1",
                                 flags,
                                 tw::crypto::TextPayload{text, "2026-12-13T09:30:00.000Z"},
                                 "2026-12-13T09:30:01.000Z",
                                 flags,
                                 flags};
            EXPECT_EQ(tw::storage::recordText(message), tw::json::dump(message.toJson())) << text;
        }
    }
    // A payload that is an array instead of a known message kind, in a message whose other fields
    // keep their defaults.
    LocalMessage anyPayload;
    anyPayload.plain =
        tw::crypto::PlainPayload(tw::json::parse(R"([1,-2.5,{"z":null,"a":"\u0001"}])"));
    EXPECT_EQ(tw::storage::recordText(anyPayload), tw::json::dump(anyPayload.toJson()));
}

} // namespace
