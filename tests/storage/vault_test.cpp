/*
 * Checks the vault in its two forms. Given a bridge, it turns each get, set and remove into one
 * host command, whose answer comes from a queue the test fills beforehand; without one, it keeps
 * entries in the object itself. Calls are coroutines, which run() carries to their end so that
 * results and errors reach the test directly.
 */
#include "common/run_task.h"
#include "core/error.h"
#include "storage/vault.h"

#include <deque>
#include <gtest/gtest.h>

using namespace tw::storage;
using tw::Json;
using tw::test::run;

namespace {

// Records every command and answers from a queue; an answer of the form
// {"fail": text} makes the command fail with that text.
class FakeBridge final : public HostCommands {
public:
    std::vector<std::pair<std::string, Json>> calls;
    std::deque<Json> answers;

    // The call is recorded before the answer is looked at, so a failing command is still listed.
    // With the queue empty the answer is null.
    QCoro::Task<Json> invokeHost(std::string command, Json args) override {
        calls.emplace_back(command, args);
        Json answer = answers.empty() ? Json() : answers.front();
        // Taken off the queue before the failure check, so a failing answer is used up too and the
        // next command gets the one after it.
        if (!answers.empty()) {
            answers.pop_front();
        }
        if (answer.is_object() && answer.contains("fail")) {
            throw tw::Error(answer["fail"].get<std::string>());
        }
        co_return answer;
    }
};

} // namespace

TEST(HostVault, SendsTheSecretCommands) {
    auto bridge = std::make_shared<FakeBridge>();
    Vault vault(bridge);
    ASSERT_TRUE(vault.usesHost());

    // The answer is a JSON string whose content happens to look like JSON; the vault must hand
    // that text back unparsed. Only get needs an answer: set and remove below find the queue empty
    // and receive null.
    bridge->answers = {Json("{\"token\":\"t\"}")};
    EXPECT_EQ(run(vault.get("session")), "{\"token\":\"t\"}");
    run(vault.set("last-device", "{}"));
    run(vault.remove("session"));

    ASSERT_EQ(bridge->calls.size(), 3u);
    EXPECT_EQ(bridge->calls[0].first, "secret_get");
    EXPECT_EQ(bridge->calls[0].second.dump(), R"({"name":"session"})");
    EXPECT_EQ(bridge->calls[1].first, "secret_set");
    EXPECT_EQ(bridge->calls[1].second.dump(), R"({"name":"last-device","value":"{}"})");
    EXPECT_EQ(bridge->calls[2].first, "secret_remove");
    EXPECT_EQ(bridge->calls[2].second.dump(), R"({"name":"session"})");
}

TEST(HostVault, ReadsNullAndEmptyAsAbsentAndRefusesOtherAnswers) {
    auto bridge = std::make_shared<FakeBridge>();
    Vault vault(bridge);
    // One answer for each get below, in order: null and empty text read as no entry, while a
    // number is an error.
    bridge->answers = {Json(), Json(""), Json(42)};
    EXPECT_EQ(run(vault.get("device-keys")), std::nullopt);
    EXPECT_EQ(run(vault.get("device-keys")), std::nullopt);
    EXPECT_THROW(run(vault.get("device-keys")), tw::Error);
}

TEST(HostVault, PassesHostErrorsThroughUnchanged) {
    const std::string text = "Couldn't access platform secure storage: locked";
    auto bridge = std::make_shared<FakeBridge>();
    Vault vault(bridge);
    for (int operation = 0; operation < 3; ++operation) {
        // Refilled on each pass, because the previous operation used up its answer.
        bridge->answers = {Json{{"fail", text}}};
        try {
            if (operation == 0) {
                (void)run(vault.get("session"));
            } else if (operation == 1) {
                run(vault.set("session", "x"));
            } else {
                run(vault.remove("session"));
            }
            ADD_FAILURE() << "operation " << operation << " succeeded";
        } catch (const tw::Error& e) {
            // The text must match exactly, with nothing added around it.
            EXPECT_EQ(e.what(), text);
        }
    }
}

TEST(SessionVault, KeepsEntriesForThisRunOnly) {
    Vault vault;
    EXPECT_FALSE(vault.usesHost());
    EXPECT_EQ(run(vault.get("session")), std::nullopt);
    run(vault.set("session", "a"));
    run(vault.set("session", "b"));
    // An empty value can be set, but reads back as absent, as with an empty answer from the host.
    run(vault.set("history-key", ""));
    EXPECT_EQ(run(vault.get("session")), "b");
    EXPECT_EQ(run(vault.get("history-key")), std::nullopt);
    run(vault.remove("session"));
    run(vault.remove("session")); // missing: still succeeds
    EXPECT_EQ(run(vault.get("session")), std::nullopt);

    run(vault.set("device-keys", "k"));
    // A second vault stands for the next start of the program: it shares nothing with the first,
    // which still holds the key.
    Vault nextRun;
    EXPECT_EQ(run(nextRun.get("device-keys")), std::nullopt);
}
