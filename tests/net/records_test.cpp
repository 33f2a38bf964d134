/*
 * Checks how the client's records are read from and written to JSON, on literal texts alone, with
 * no server involved. Reading fills missing fields with defaults and ignores unknown ones, but
 * throws tw::Error when a structure or type is wrong. Writing is compared as exact text, so key
 * order and the omission of empty optionals count as much as the values.
 */
#include "core/error.h"
#include "net/records.h"

#include <gtest/gtest.h>

using namespace tw::net;
using tw::Json;

TEST(NetRecords, ReadWithDocumentedDefaults) {
    const Home home = Home::fromJson(Json::parse(R"({
        "communities": [{"id":"c","name":"Zou","groups":[{"id":"g","name":"G","kind":"maison","myRole":"admin"}],
                         "myOrgs":[{"role":"responsable","extra":1}]}],
        "unknown": true})"));
    ASSERT_EQ(home.communities.size(), 1u);
    const Community& community = home.communities[0];
    EXPECT_FALSE(community.isAdmin);
    EXPECT_EQ(community.pendingOrgs, 0);
    // This holds while isAdmin is false, so the permission cannot rest on that flag alone.
    EXPECT_TRUE(community.mayInviteCompanies());
    EXPECT_EQ(community.groups[0].pendingRequests, 0);
    EXPECT_TRUE(home.myRequests.empty());

    const MeInfo empty = MeInfo::fromJson(Json::object());
    EXPECT_EQ(empty.communityPriceXof, 5000);
    EXPECT_FALSE(empty.paymentsEnabled);
    EXPECT_FALSE(empty.isSuperAdmin);
    // The flag is read from the nested "user" object, not from the top level.
    EXPECT_TRUE(MeInfo::fromJson(Json::parse(R"({"user":{"isSuperAdmin":true}})")).isSuperAdmin);

    const AdminOverview overview = AdminOverview::fromJson(Json::parse(R"({
        "users":[{"id":"u","display_name":"Awa","username":"awa","status":"active","is_super_admin":true}],
        "communities":[{"id":"c","name":"Zou","origin":"paid","orgs":2,"groups":3}],
        "stats":{"devices":4,"queued_messages":5}})"));
    EXPECT_EQ(overview.users[0].displayName, "Awa");
    EXPECT_TRUE(overview.users[0].isSuperAdmin);
    EXPECT_EQ(overview.communities[0].groups, 3);
    EXPECT_EQ(overview.stats.queuedMessages, 5);
    // The round trip requires toJson to write keys that fromJson reads back, such as display_name
    // for displayName.
    EXPECT_EQ(AdminOverview::fromJson(overview.toJson()), overview);
}

TEST(NetRecords, WriteInOrderLeavingAbsentFieldsOut) {
    EXPECT_EQ(tw::json::dump(Session{"t", "u", "d", "awa"}.toJson()),
              R"({"token":"t","userId":"u","deviceId":"d","username":"awa"})");
    EXPECT_EQ(tw::json::dump(LastDevice{"awa", "d"}.toJson()),
              R"({"username":"awa","deviceId":"d"})");
    MessagePost post{tw::crypto::Envelope{"i", "g", "d", "n", "c", "s", {}}, "message",
                     std::nullopt};
    EXPECT_EQ(tw::json::dump(post.toJson()),
              R"({"id":"i","groupId":"g","senderDeviceId":"d","nonce":"n","ciphertext":"c",)"
              R"("signature":"s","keys":{},"kind":"message"})");
    post.toUserId = "u2";
    post.kind = "history";
    // back() is the last value written: "u2" shows that toUserId follows kind, otherwise it would
    // be "history".
    EXPECT_EQ(post.toJson().back(), "u2");
    EXPECT_EQ(tw::json::dump(UserDevice{"d", "PC", "pk", true, std::nullopt}.toJson()),
              R"({"id":"d","name":"PC","signPk":"pk","current":true})");
}

TEST(NetRecords, RejectMalformedInput) {
    // In order: an object in place of a list, a numeric id, a group with only its id, and a string
    // in place of a boolean.
    const char* cases[] = {
        R"({"communities":{}})",
        R"({"communities":[{"id":1,"name":"x"}]})",
        R"({"communities":[{"id":"c","name":"x","groups":[{"id":"g"}]}]})",
        R"({"communities":[{"id":"c","name":"x","isAdmin":"oui"}]})",
    };
    for (const char* text : cases) {
        EXPECT_THROW((void)Home::fromJson(Json::parse(text)), tw::Error) << text;
    }
    EXPECT_THROW((void)listFromJson<Member>(Json::parse(R"({"userId":"u"})"), "membres"),
                 tw::Error);
    // The wrong type sits two lists deep, so a nested failure must reject the whole list.
    EXPECT_THROW(
        (void)listFromJson<Member>(
            Json::parse(R"([{"userId":"u","displayName":"A","devices":[{"deviceId":5}]}])"),
            "membres"),
        tw::Error);
    // Unlike the records above, an error body tolerates wrong types: both fields stay empty and
    // nothing is thrown.
    const ErrorBody odd = ErrorBody::fromJson(Json::parse(R"({"error":5,"message":["x"]})"));
    EXPECT_FALSE(odd.error.has_value());
    EXPECT_FALSE(odd.message.has_value());
}
