/*
 * Pins the exact JSON text of the crypto records and checks that reading it gives equal records
 * back. Texts are compared byte for byte, so field order and the absence of unset fields are part
 * of what is tested. Two ways of reading are kept apart: Delivery, Envelope and DeviceKeys throw
 * tw::Error on a missing or wrong-typed field, while PlainPayload keeps whatever JSON came and its
 * typed views fall back to empty values. The parser under both is checked too, for key order, bad
 * input and a nesting limit.
 */
#include "core/error.h"
#include "crypto/envelope.h"
#include "crypto/records.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tw::crypto;
using tw::Json;

TEST(Records, WriteFieldsInDocumentedOrderAndLeaveAbsentOnesOut) {
    const DeviceKeys keys("sp", "ss", "bp", "bs");
    EXPECT_EQ(keys.toJsonText().str(),
              R"({"signPk":"sp","signSk":"ss","boxPk":"bp","boxSk":"bs"})");

    // "d2" is set before "d1" and must be written first: the keys keep their order of insertion,
    // and a sorted map would fail here.
    Envelope envelope{"i", "g", "d", "n", "c", "s", {}};
    envelope.keys.set("d2", "k2");
    envelope.keys.set("d1", "k1");
    EXPECT_EQ(tw::json::dump(envelope.toJson()),
              R"({"id":"i","groupId":"g","senderDeviceId":"d","nonce":"n","ciphertext":"c",)"
              R"("signature":"s","keys":{"d2":"k2","d1":"k1"}})");

    // The two nullopt members must vanish from the text altogether, not appear as null.
    const Delivery delivery{"i", "g", "d", "n", std::nullopt, "s", "w", std::nullopt, "t"};
    EXPECT_EQ(tw::json::dump(delivery.toJson()),
              R"({"id":"i","groupId":"g","senderDeviceId":"d","nonce":"n","signature":"s",)"
              R"("wrappedKey":"w","createdAt":"t"})");
}

TEST(Records, PayloadsRoundTripInOrder) {
    // The notice row uses the raw string delimiter j because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    const std::pair<PlainPayload, const char*> cases[] = {
        {TextPayload{"salut", "2026-01-01T00:00:00.000Z"},
         R"({"t":"text","text":"salut","sentAt":"2026-01-01T00:00:00.000Z"})"},
        {FilePayload{"f", "a.pdf", 12, "", "ab", "k", "s"},
         R"({"t":"file","fileId":"f","name":"a.pdf","size":12,"mime":"","sha256":"ab","key":"k","sentAt":"s"})"},
        {HistoryPayload{"h", "", "", 0, "k", "ab", 2, "s"},
         R"({"t":"history","transferId":"h","from":"","to":"","count":0,"key":"k","sha256":"ab","size":2,"sentAt":"s"})"},
        {NoticePayload{"Message illisible (erreur)", "s"},
         R"j({"t":"notice","text":"Message illisible (erreur)","sentAt":"s"})j"},
        {PlainPayload(Json{{"t", "poll"}, {"q", 1}}), R"({"t":"poll","q":1})"},
    };
    // Both directions are checked: the payload writes exactly this text, and the text read back
    // equals the payload, including the one built from a type.
    for (const auto& [payload, text] : cases) {
        EXPECT_EQ(tw::json::dump(payload.toJson()), text);
        EXPECT_EQ(PlainPayload::fromJson(Json::parse(text)), payload) << text;
    }
    // Index 4 is the "poll" row, a type without a view here; its name must still be reported. A
    // row added before it shifts the index.
    EXPECT_EQ(PlainPayload::fromJson(Json::parse(cases[4].second)).type(), "poll");
}

TEST(Records, ReadIgnoringUnknownFieldsAndRejectingWrongTypes) {
    // An unknown field is skipped, and a null nonce reads like one that is not there.
    const Delivery delivery = Delivery::fromJson(Json::parse(
        R"({"extra":[1],"id":"i","groupId":"g","senderDeviceId":"d","ciphertext":"c","nonce":null})"));
    EXPECT_EQ(delivery.id, "i");
    EXPECT_EQ(delivery.ciphertext, "c");
    EXPECT_FALSE(delivery.nonce.has_value());

    // One fault a row: not an object, no id, a numeric id, then a boolean and an object where
    // optional strings belong. Optional means absent or null, not of another type.
    const char* invalid[] = {
        R"([])",
        R"({"groupId":"g","senderDeviceId":"d"})",
        R"({"id":1,"groupId":"g","senderDeviceId":"d"})",
        R"({"id":"i","groupId":"g","senderDeviceId":"d","signature":false})",
        R"({"id":"i","groupId":"g","senderDeviceId":"d","wrappedKey":{"a":1}})",
    };
    for (const char* text : invalid) {
        EXPECT_THROW((void)Delivery::fromJson(Json::parse(text)), tw::Error) << text;
    }
    EXPECT_THROW((void)DeviceKeys::fromJsonText(R"({"signPk":"a"})"), tw::Error);
    // The check reaches inside the map: a wrapped key given as the number 2 rejects the whole
    // envelope.
    EXPECT_THROW(
        (void)Envelope::fromJson(Json::parse(
            R"({"id":"i","groupId":"g","senderDeviceId":"d","nonce":"n","ciphertext":"c","signature":"s","keys":{"x":2}})")),
        tw::Error);
}

TEST(Records, ParseReportsNonJsonAsError) {
    EXPECT_THROW((void)tw::json::parse("{nope"), tw::Error);
    // The first key is still "b", so parsing keeps the order of the text; a sorting object type
    // would give "a".
    EXPECT_EQ(tw::json::parse(R"({"b":1,"a":2})").begin().key(), "b");
}

// Whatever a newer client sends is kept as it came, field for field; the typed
// views read what they know and take a missing or wrong-typed field as absent.
TEST(Records, NestingIsCountedOutsideStringsOnly) {
    // Writes open depth times, then innermost, then close depth times: levels(2, "[", "]") is
    // "[[]]". The object form needs an innermost value to be valid JSON, as in {"a":{"a":1}}.
    const auto levels = [](int depth, const char* open, const char* close,
                           const char* innermost = "") {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        text += innermost;
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    const int limit = tw::json::kMaxDepth;
    // The limit itself passes and one level more does not. The two sibling arrays open 2 * limit -
    // 1 brackets in all but stand at most limit deep, so a closing bracket must lower the count.
    const struct {
        std::string text;
        bool tooDeep;
    } cases[] = {
        {levels(limit, "[", "]"), false},
        {levels(limit + 1, "[", "]"), true},
        {levels(limit, "{\"a\":", "}", "1"), false},
        {levels(limit + 1, "{\"a\":", "}", "1"), true},
        {"[" + levels(limit - 1, "[", "]") + "," + levels(limit - 1, "[", "]") + "]", false},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]", false},
        {"[\"\\\\\"" + levels(limit + 1, "[", "]") + "]", true}, // the string ended before
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::json::nestsTooDeep(c.text), c.tooDeep) << c.text.substr(0, 80);
        // The rows that are not too deep are valid JSON, so a discarded result there would mean
        // the depth check refused too much.
        EXPECT_EQ(tw::json::parseOrDiscard(c.text).is_discarded(), c.tooDeep);
    }
    // Far past the limit the answer must still be an ordinary tw::Error, not a stack used up by
    // recursion.
    EXPECT_THROW((void)tw::json::parse(levels(100'000, "[", "]")), tw::Error);
}

TEST(Records, PayloadsAreKeptAsTheyCameAndReadLeniently) {
    struct Case {
        const char* text;
        std::string type;
        std::optional<TextPayload> asText;
    };
    // A field of the wrong type empties only itself: with "text":7 the view has an empty text but
    // still the sentAt "b". Without "t":"text" there is no view at all.
    const Case cases[] = {
        {R"({"t":"text","text":"a","sentAt":"b","replyTo":"m-1"})", "text", TextPayload{"a", "b"}},
        {R"({"t":"text","text":7,"sentAt":"b"})", "text", TextPayload{"", "b"}},
        {R"({"t":"text"})", "text", TextPayload{"", ""}},
        {R"({"text":"sans type"})", "", std::nullopt},
        {R"("juste un texte")", "", std::nullopt},
        {R"([1,2])", "", std::nullopt},
        {R"(null)", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const PlainPayload payload = PlainPayload::fromJson(Json::parse(c.text));
        // Writing gives back the received text, so replyTo and the wrong-typed 7 survive although
        // the view does not show them.
        EXPECT_EQ(tw::json::dump(payload.toJson()), c.text);
        EXPECT_EQ(payload.type(), c.type) << c.text;
        EXPECT_EQ(payload.as<TextPayload>(), c.asText) << c.text;
    }
    // "size":"12" is a string and is not converted: the view gives 0, and the numeric key gives an
    // empty string.
    const auto file =
        PlainPayload::fromJson(Json::parse(R"({"t":"file","name":"n","size":"12","key":1})"))
            .as<FilePayload>();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "n");
    EXPECT_EQ(file->size, 0);
    EXPECT_EQ(file->key, "");
    EXPECT_FALSE(PlainPayload(TextPayload{"a", "b"}).as<FilePayload>());
}

// A text message made here is held as its two texts; it must still be the same
// payload as its JSON form, and differ from every near miss of that form.
TEST(Records, TextPayloadEqualsItsJsonFormOnly) {
    const PlainPayload made(TextPayload{"salut", "s"});
    EXPECT_EQ(made, PlainPayload(Json::parse(R"({"t":"text","text":"salut","sentAt":"s"})")));
    EXPECT_EQ(made.type(), "text");
    EXPECT_EQ(made.sentAt(), "s");
    EXPECT_FALSE(made.as<NoticePayload>());
    // Each differs from the written form in one way: field order, an extra field, the type, a
    // missing field.
    const char* nearMisses[] = {
        R"({"text":"salut","t":"text","sentAt":"s"})",
        R"({"t":"text","text":"salut","sentAt":"s","replyTo":"m-1"})",
        R"({"t":"notice","text":"salut","sentAt":"s"})",
        R"({"t":"text","text":"salut"})",
    };
    for (const char* text : nearMisses) {
        const PlainPayload received(Json::parse(text));
        // Compared both ways round, since the two operands may be held differently and equality
        // must not depend on which stands left.
        EXPECT_NE(made, received) << text;
        EXPECT_NE(received, made) << text;
    }
}

TEST(Records, DeviceKeysTextRoundTripsAndReadsWhatJsonWriters_Write) {
    const DeviceKeys keys = generateDeviceKeys();
    // The program's own output, with freshly generated keys, must come back equal in all fields.
    EXPECT_EQ(DeviceKeys::fromJsonText(keys.toJsonText().view()), keys);
    // Spaces, another order and escaped slashes: still read, by the slower path.
    const std::string other = "{ \"boxSk\" : \"" + keys.boxSk + "\", \"boxPk\":\"" + keys.boxPk +
                              "\",\n \"signSk\":\"" + keys.signSk + "\", \"signPk\":\"" +
                              keys.signPk + "\", \"extra\": [1] }";
    EXPECT_EQ(DeviceKeys::fromJsonText(other), keys);
    EXPECT_THROW((void)DeviceKeys::fromJsonText("{pas du json"), tw::Error);
    EXPECT_THROW((void)DeviceKeys::fromJsonText(R"({"signPk":"a","signSk":"b","boxPk":"c"} x)"),
                 tw::Error);
}
