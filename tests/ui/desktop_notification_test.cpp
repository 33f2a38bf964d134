/*
 * Runs notifyIfUnfocused against a bridge that records each host command, and checks that a
 * focused window sends nothing, an unfocused one sends a notify command per call, and a bridge
 * that fails or is null raises nothing to the caller.
 */
#include "common/run_task.h"
#include "core/error.h"
#include "ui/desktop_notification.h"

#include <gtest/gtest.h>

using tw::Json;

namespace {

class RecordingBridge final : public tw::storage::HostCommands {
public:
    std::vector<std::pair<std::string, Json>> calls;
    bool fail = false;
    QCoro::Task<Json> invokeHost(std::string command, Json args) override {
        // Recorded before the throw, so a refused command still counts as a call.
        calls.emplace_back(command, args);
        if (fail) {
            throw tw::Error("commande non autorisée : " + command);
        }
        co_return Json();
    }
};

} // namespace

TEST(NotifyIfUnfocused, AsksTheHostOnlyWhenTheWindowLacksFocus) {
    auto bridge = std::make_shared<RecordingBridge>();
    tw::test::run(
        tw::ui::notifyIfUnfocused(bridge, true, "Tarnwell", "Nouveau message chiffré", "g-1"));
    EXPECT_TRUE(bridge->calls.empty());

    // Three identical messages with one group id give three commands: nothing is merged on this
    // side.
    for (int i = 0; i < 3; ++i) {
        tw::test::run(
            tw::ui::notifyIfUnfocused(bridge, false, "Tarnwell", "Nouveau message chiffré", "g-1"));
    }
    ASSERT_EQ(bridge->calls.size(), 3u);
    EXPECT_EQ(bridge->calls[0].first, "plugin:notification|notify");
    EXPECT_EQ(
        bridge->calls[0].second.dump(),
        R"({"options":{"title":"Tarnwell","body":"Nouveau message chiffré","groupId":"g-1"}})");

    bridge->fail = true;
    EXPECT_NO_THROW(
        tw::test::run(tw::ui::notifyIfUnfocused(bridge, false, "Tarnwell", "x", "g-1")));
    EXPECT_NO_THROW(
        tw::test::run(tw::ui::notifyIfUnfocused(nullptr, false, "Tarnwell", "x", "g-1")));
}
