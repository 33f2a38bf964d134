// What load balancers ask each node: /health (the process answers) and /ready
// (its database answers within a second and, on PostgreSQL, the other nodes'
// notices reach it), without signing in, on both engines.

#include "common/wait_until.h"
#include "server/readiness.h"
#include "server/sql/postgres_database.h"
#include "server_fixture.h"

using namespace tw::test;
using tw::Json;
using tw::server::Readiness;

TEST(Readiness, ANodeIsReadyOnlyWhenEveryPartAnswers) {
    struct Case {
        Readiness state;
        bool ready;
        const char* json;
    };
    const std::vector<Case> cases{
        {{true, 800, std::nullopt}, true, R"({"status":"ready","database":"ok"})"},
        {{true, 800, true}, true, R"({"status":"ready","database":"ok","notices":"ok"})"},
        {{true, 800, false}, false, R"({"status":"not-ready","database":"ok","notices":"lost"})"},
        {{false, 5, std::nullopt}, false, R"({"status":"not-ready","database":"unreachable"})"},
        {{true, 1'000'001, true},
         false,
         R"({"status":"not-ready","database":"slow","notices":"ok"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.ready(), c.ready) << c.json;
        EXPECT_EQ(tw::json::dump(c.state.toJson()), c.json);
    }
}

TEST_F(ServerTest, HealthAndReadinessAnswerWithoutASession) {
    const Response health = call("GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, (Json{{"status", "ok"}}));
    const Response ready = call("GET", "/ready");
    EXPECT_EQ(ready.status, 200) << ready.body.dump();
    EXPECT_EQ(ready.body["status"], "ready");
    EXPECT_EQ(ready.body["database"], "ok");
    EXPECT_EQ(ready.body.contains("notices"), postgres != nullptr) << ready.body.dump();
    if (!postgres) {
        return;
    }
    // The database drops every connection: the node says so until it listens again.
    tw::server::sql::PostgresDatabase(postgres->url())
        .execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                 " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    EXPECT_TRUE(waitUntil([&] { return call("GET", "/ready").status == 200; }, 10000));
    EXPECT_EQ(call("GET", "/ready").body["notices"], "ok");
}
