/*
 * Builds API requests without sending them and checks both ends of each one. The first test looks
 * at the method and path made from ids the caller supplies; the second at the JSON body and at
 * read, which turns a reply into its record. No server takes part: replies are written out as
 * JSON, and a bad id or reply must surface as tw::Error.
 */
#include "net/api.h"

#include <gtest/gtest.h>

namespace {

using tw::net::api::Request;

// Each request is typed by its reply, so reducing it to a method and path pair lets requests of
// different types share one table.
template <typename Reply>
std::pair<std::string, std::string> line(const Request<Reply>& request) {
    return {request.method, request.path};
}

TEST(Api, IdsAreEscapedSoThatNoneReachesAnotherPath) {
    // Slashes inside an id become %2F, so "../admin/users/usr-1/suspend" stays a single segment
    // below /v1/devices/.
    const std::pair<std::pair<std::string, std::string>, std::pair<std::string, std::string>>
        cases[] = {
            {line(tw::net::api::revokeDevice("dev-1")), {"DELETE", "/v1/devices/dev-1"}},
            {line(tw::net::api::revokeDevice("../admin/users/usr-1/suspend")),
             {"DELETE", "/v1/devices/..%2Fadmin%2Fusers%2Fusr-1%2Fsuspend"}},
            {line(tw::net::api::joinRequests("grp 1?x=1#y")),
             {"GET", "/v1/groups/grp%201%3Fx%3D1%23y/requests"}},
            {line(tw::net::api::setMemberRole("grp_1", "usr.1", "admin")),
             {"POST", "/v1/groups/grp_1/members/usr.1/role"}},
            {line(tw::net::api::setUserSuspended("usr-1", false)),
             {"POST", "/v1/admin/users/usr-1/reactivate"}},
            {line(tw::net::api::payment("pay-é")), {"GET", "/v1/payments/pay-%C3%A9"}},
        };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
    // Ids that escaping leaves as they are and a path reads as "here" or "up".
    for (const char* id : {".", "..", ""}) {
        // The builder itself throws, before there is a request to send; the id is printed to tell
        // the three cases apart.
        EXPECT_THROW((void)tw::net::api::revokeDevice(id), tw::Error) << id;
        EXPECT_THROW((void)tw::net::api::members(id), tw::Error) << id;
    }
}

TEST(Api, AnswersAreReadIntoTheirRecords) {
    const auto join = tw::net::api::join("ABCD-1234");
    EXPECT_EQ(join.body, (tw::Json{{"code", "ABCD-1234"}}));
    EXPECT_EQ(join.read(tw::Json{{"groupName", "Achats groupés"}}).groupName, "Achats groupés");

    const auto code = tw::net::api::newGroupCode("grp-1");
    EXPECT_EQ(code.read(tw::Json{{"code", "K7"}, {"expiresAt", "2026-12-21"}}).code, "K7");
    // A missing field makes the read fail instead of giving a record with an empty code.
    EXPECT_THROW((void)code.read(tw::Json{{"expiresAt", "2026-12-21"}}), tw::Error);

    const auto devices = tw::net::api::devices();
    EXPECT_THROW((void)devices.read(tw::Json::object()), tw::Error); // a list was expected

    const tw::net::MeInfo me = tw::net::api::me().read(tw::Json{
        {"communityPriceXof", 5000},
        {"paymentsEnabled", true},
        {"user",
         {{"id", "usr-1"}, {"username", "awa"}, {"displayName", "Awa"}, {"isSuperAdmin", false}}}});
    // userJson gives the user back under the field names of the reply, without the community
    // fields beside it.
    EXPECT_EQ(me.userJson(), (tw::Json{{"id", "usr-1"},
                                       {"username", "awa"},
                                       {"displayName", "Awa"},
                                       {"isSuperAdmin", false}}));
}

} // namespace
