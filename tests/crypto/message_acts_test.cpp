// The fields a text payload may carry besides its text, read leniently and
// written so that a device that knows none of them shows the text alone.

#include "crypto/message_acts.h"

#include <gtest/gtest.h>

using namespace tw::crypto;
using tw::Json;

namespace {

PlainPayload payload(const char* json) {
    return PlainPayload(tw::json::parse(json));
}

} // namespace

TEST(MessageActs, EachActIsReadFromItsFieldAndAWrongTypeIsNoAct) {
    struct Case {
        const char* json;
        ActKind kind;
        std::string target;
        bool remove;
    };
    const std::vector<Case> cases{
        {R"({"t":"text","text":"bonjour","sentAt":"x"})", ActKind::None, "", false},
        {R"({"t":"text","text":"corrigé","sentAt":"x","edits":"m-1"})", ActKind::Edit, "m-1",
         false},
        {R"({"t":"text","text":"…","sentAt":"x","deletes":"m-2"})", ActKind::Delete, "m-2", false},
        {R"({"t":"text","text":"👍","sentAt":"x","reactTo":"m-3"})", ActKind::Reaction, "m-3",
         false},
        {R"({"t":"text","text":"👍","sentAt":"x","reactTo":"m-3","remove":true})", ActKind::Reaction,
         "m-3", true},
        {R"({"t":"text","text":"👍","sentAt":"x","reactTo":"m-3","remove":"oui"})",
         ActKind::Reaction, "m-3", false},
        {R"({"t":"text","text":"a","sentAt":"x","edits":7})", ActKind::None, "", false},
        {R"({"t":"text","text":"a","sentAt":"x","edits":""})", ActKind::None, "", false},
        {R"({"t":"text","text":"a","sentAt":"x","deletes":["m"]})", ActKind::None, "", false},
        // Only a text carries acts: a document announcement is never one.
        {R"({"t":"file","fileId":"f","edits":"m-1"})", ActKind::None, "", false},
        {R"(["edits","m-1"])", ActKind::None, "", false},
    };
    for (const Case& c : cases) {
        const MessageAct act = readExtras(payload(c.json)).act;
        EXPECT_EQ(act.kind, c.kind) << c.json;
        EXPECT_EQ(act.targetId, c.target) << c.json;
        EXPECT_EQ(act.remove, c.remove) << c.json;
    }
}

TEST(MessageActs, RepliesAndMentionsAreReadLeniently) {
    const TextExtras good = readExtras(payload(
        R"({"t":"text","text":"oui","sentAt":"x","replyTo":{"id":"m-1","senderUserId":"u-1",)"
        R"("excerpt":"On se voit ?"},"mentions":["u-2",3,"","u-3"]})"));
    ASSERT_TRUE(good.replyTo);
    EXPECT_EQ(*good.replyTo, (ReplyTo{"m-1", "u-1", "On se voit ?"}));
    EXPECT_EQ(good.mentions, (std::vector<std::string>{"u-2", "u-3"}));

    EXPECT_FALSE(
        readExtras(payload(R"({"t":"text","text":"a","sentAt":"x","replyTo":"m-1"})")).replyTo);
    EXPECT_FALSE(
        readExtras(payload(R"({"t":"text","text":"a","sentAt":"x","replyTo":{"excerpt":"e"}})"))
            .replyTo);
    // A forged excerpt of any length is cut to what a quote may hold.
    const std::string longText(5000, 'a');
    const TextExtras forged =
        readExtras(PlainPayload(Json{{"t", "text"},
                                     {"text", "b"},
                                     {"sentAt", "x"},
                                     {"replyTo", {{"id", "m"}, {"excerpt", longText}}}}));
    ASSERT_TRUE(forged.replyTo);
    EXPECT_EQ(forged.replyTo->excerpt.size(), kExcerptMaxCharacters);
}

// What a device that knows none of the fields reads: "t", "text" and "sentAt"
// first, the text on its own.
TEST(MessageActs, WrittenPayloadsBeginWithTheTextADeviceWithoutThemShows) {
    const std::vector<std::pair<PlainPayload, std::string>> cases{
        {textWithExtras("Bien reçu", "s", ReplyTo{"m-1", "u-1", "Le devis"}, {}),
         R"({"t":"text","text":"Bien reçu","sentAt":"s","replyTo":{"id":"m-1","senderUserId":"u-1","excerpt":"Le devis"}})"},
        {textWithExtras("@Awa tu viens ?", "s", std::nullopt, {"u-1"}),
         R"({"t":"text","text":"@Awa tu viens ?","sentAt":"s","mentions":["u-1"]})"},
        {editPayload("m-1", "corrigé", "s", {}),
         R"({"t":"text","text":"corrigé","sentAt":"s","edits":"m-1"})"},
        {deletePayload("m-1", "s"),
         R"({"t":"text","text":"Message supprimé par son auteur.","sentAt":"s","deletes":"m-1"})"},
        {reactionPayload("m-1", "👍", "s", false),
         R"({"t":"text","text":"👍","sentAt":"s","reactTo":"m-1"})"},
        {reactionPayload("m-1", "👍", "s", true),
         R"({"t":"text","text":"👍","sentAt":"s","reactTo":"m-1","remove":true})"},
    };
    for (const auto& [plain, expected] : cases) {
        EXPECT_EQ(tw::json::dump(plain.json()), expected);
        EXPECT_EQ(plain.as<TextPayload>()->text, tw::json::parse(expected)["text"]);
    }
    // Nothing besides the text: the canonical form every device already reads.
    EXPECT_NE(textWithExtras("a", "s", std::nullopt, {}).canonicalText(), nullptr);
}

TEST(MessageActs, AReactionIsOneCharacter) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"👍", true},
        {"👍🏽", true},                  // with a skin tone
        {"👨‍👩‍👧‍👦", true}, // joined by zero-width joiners
        {"🇫🇷", true},                        // a flag: two regional indicators
        {"é", true},
        {"e\xcc\x81", true}, // e and a combining accent
        {"👍👍", false},
        {"ok", false},
        {"", false},
        {" ", false},
        {"\t", false},
        {"\xe2\x80\x8b", false}, // a zero-width space
        {"\xff", false},         // not UTF-8
        {std::string(10 * 1024, 'a'), false},
    };
    for (const auto& [text, one] : cases) {
        EXPECT_EQ(isOneGrapheme(text), one) << text;
    }
}

TEST(MessageActs, AnExcerptNeverCutsACharacterInTwo) {
    EXPECT_EQ(excerptOf("court"), "court");
    std::string flags = "a"; // then 4 UTF-16 units a flag: the 200th falls inside one
    for (int i = 0; i < 150; ++i) {
        flags += "🇫🇷";
    }
    EXPECT_EQ(excerptOf(flags), flags.substr(0, 1 + 49 * 8));
}
