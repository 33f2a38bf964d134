// /health and /ready, for load balancers: unauthenticated, answered without a
// session lookup or a write, so that every balancer may ask every second.

#include "protocol/paths.h"
#include "server/readiness.h"
#include "server/routes.h"

#include <QElapsedTimer>

namespace tw::server {

// The database words are tested in order: no answer comes first, so databaseUs matters only once
// the query has succeeded, and a time of exactly kReadyDatabaseLimitUs is still "ok".
Json Readiness::toJson() const {
    Json body{{"status", ready() ? "ready" : "not-ready"},
              {"database", !databaseAnswered                    ? "unreachable"
                           : databaseUs > kReadyDatabaseLimitUs ? "slow"
                                                                : "ok"}};
    // An unset noticesReach leaves the key out, which is not the same as "lost".
    if (noticesReach) {
        body["notices"] = *noticesReach ? "ok" : "lost";
    }
    return body;
}

namespace {

Readiness readiness(ServerCore& core) {
    Readiness state;
    QElapsedTimer clock;
    clock.start();
    try {
        sql::Rows rows = core.db().query("SELECT 1");
        state.databaseAnswered = rows.next() && rows.integer(0) == 1;
    } catch (const std::exception&) {
        state.databaseAnswered = false;
    }
    // Taken after the catch, so a failed query gets a time too; the division drops the rest, 1,999
    // ns giving 1.
    state.databaseUs = clock.nsecsElapsed() / 1000;
    state.noticesReach = core.noticesListening();
    return state;
}

} // namespace

void addHealthRoutes(Router& router, ServerCore& core) {
    router.add(protocol::routes::kHealth, Access::Public, [](const Call&) {
        return Reply::json(Json{{"status", "ok"}});
    });
    router.add(protocol::routes::kReady, Access::Public, [&core](const Call&) {
        // Measured once per call, so the body and the status code describe the same state.
        const Readiness state = readiness(core);
        return Reply::json(state.toJson(), state.ready() ? 200 : 503);
    });
}

} // namespace tw::server
