/*
 * Checks how a stored message turns into JSON and back: the exact text and field order written, a
 * lossless round trip, and an error for JSON of the wrong shape.
 */
#include "core/error.h"
#include "storage/local_message.h"

#include <gtest/gtest.h>

using namespace tw::storage;
using tw::crypto::TextPayload;

TEST(LocalMessage, WritesFieldsInOrderWithSharedOnlyWhenTrue) {
    LocalMessage message{
        "m", "g", "u", "Awa", "d", true, TextPayload{"a", "t"}, "2026-01-01T00:00:00.000Z"};
    EXPECT_EQ(tw::json::dump(message.toJson()),
              R"({"id":"m","groupId":"g","senderUserId":"u","senderName":"Awa",)"
              R"("senderDeviceId":"d","mine":true,"plain":{"t":"text","text":"a","sentAt":"t"},)"
              R"("createdAt":"2026-01-01T00:00:00.000Z"})");
    // With shared false the text above ends at createdAt; once true, the flag is written as the
    // last field, which is what back() reads.
    message.shared = true;
    EXPECT_EQ(message.toJson().back(), true);
    EXPECT_EQ(LocalMessage::fromJson(message.toJson()), message);
}

TEST(LocalMessage, RejectsWrongTypes) {
    // In turn: mine as text instead of a boolean, no plain at all, and shared as the number 1,
    // which must not pass for true.
    const char* invalid[] = {
        R"({"id":"m","groupId":"g","senderUserId":"u","senderName":"A","senderDeviceId":"d","mine":"yes","plain":{"t":"text","text":"a","sentAt":"t"},"createdAt":"c"})",
        R"({"id":"m","groupId":"g","senderUserId":"u","senderName":"A","senderDeviceId":"d","mine":true,"createdAt":"c"})",
        R"({"id":"m","groupId":"g","senderUserId":"u","senderName":"A","senderDeviceId":"d","mine":true,"plain":{"t":"text","text":"a","sentAt":"t"},"createdAt":"c","shared":1})",
    };
    for (const char* text : invalid) {
        EXPECT_THROW((void)LocalMessage::fromJson(tw::Json::parse(text)), tw::Error) << text;
    }
}
