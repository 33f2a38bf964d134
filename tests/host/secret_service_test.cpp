// The secret commands against a real Secret Service (gnome-keyring) on a private bus.

#include "common/run_task.h"
#include "core/error.h"
#include "host/command_table.h"
#include "host/secret_service_store.h"
#include "private_bus.h"
#include "storage/vault.h"

#include <gtest/gtest.h>

using namespace tw::host;
using tw::Json;

namespace {

// Brings the bus and the keyring up once for the whole test program, not for each test, so secrets
// written by one test are still there in the next.
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        bus = std::make_unique<tw::test::PrivateBus>();
        // The address must be in the environment before a store connects, or the tests would reach
        // the session bus of the person running them.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus->address()));
        keyring = std::make_unique<tw::test::TestKeyring>(*bus);
    }
    void TearDown() override {
        // The keyring is a client of the bus, so it ends first.
        keyring.reset();
        bus.reset();
    }
    std::unique_ptr<tw::test::PrivateBus> bus;
    std::unique_ptr<tw::test::TestKeyring> keyring;
};

// Registered while statics are initialised, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class NoNotifications final : public Notifier {
public:
    void notify(const tw::host::Notification&) override {}
};

// Each call makes a new store object, but the secrets live in the keyring, so a new table sees
// what an earlier one wrote.
CommandTable makeBridge() {
    return CommandTable(std::make_shared<SecretCommands>(std::make_shared<SecretServiceStore>()),
                        std::make_shared<NoNotifications>());
}

} // namespace

TEST(SecretService, StoresReplacesReadsAndRemoves) {
    CommandTable bridge = makeBridge();
    EXPECT_TRUE(bridge.invoke("secret_get", Json{{"name", "session"}}).is_null());
    EXPECT_TRUE(bridge.invoke("secret_remove", Json{{"name", "session"}}).is_null());

    bridge.invoke("secret_set", Json{{"name", "session"}, {"value", R"({"token":"é"})"}});
    bridge.invoke("secret_set", Json{{"name", "history-key"}, {"value", "clé"}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "session"}}), R"({"token":"é"})");
    // Replacing must not leave the old item behind: if it did, the read after the removal below
    // could still find a value.
    bridge.invoke("secret_set", Json{{"name", "session"}, {"value", "remplacé"}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "session"}}), "remplacé");
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "history-key"}}), "clé");

    bridge.invoke("secret_remove", Json{{"name", "session"}});
    EXPECT_TRUE(bridge.invoke("secret_get", Json{{"name", "session"}}).is_null());
    // Removing "session" must not touch the secret beside it.
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "history-key"}}), "clé");
}

TEST(SecretService, KeepsEmptyAndLongestValues) {
    CommandTable bridge = makeBridge();
    bridge.invoke("secret_set", Json{{"name", "vide"}, {"value", ""}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "vide"}}), "");

    const std::string longest(1280, 'k');
    bridge.invoke("secret_set", Json{{"name", "long"}, {"value", longest}});
    // One unit past 1280 is refused here as it is with the store in memory, and the read below
    // shows the longest value still whole.
    EXPECT_THROW(bridge.invoke("secret_set", Json{{"name", "long"}, {"value", longest + "k"}}),
                 tw::Error);
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "long"}}), longest);

    // Any text, U+0000 included, comes back whole.
    const std::string withNul("avant\0après", 12);
    // The 12 counts bytes: 5 for "avant", 1 for the NUL and 6 for "après", whose "è" takes two.
    // Without a length the string would end at the NUL.
    bridge.invoke("secret_set", Json{{"name", "nul"}, {"value", withNul}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "nul"}}).get<std::string>(), withNul);
}

TEST(SecretService, TheClientVaultReachesItThroughTheBridge) {
    auto bridge = std::make_shared<CommandTable>(makeBridge());
    tw::storage::Vault vault(bridge);
    // The rest is about the path through the bridge, so the test stops if the vault does not use
    // it.
    ASSERT_TRUE(vault.usesHost());
    tw::test::run(vault.set("device-keys", R"({"signPk":"a"})"));
    EXPECT_EQ(tw::test::run(vault.get("device-keys")), R"({"signPk":"a"})");
    // The bridge alone would return "" here; it is the vault that turns an empty secret into an
    // absent one.
    tw::test::run(vault.set("last-device", ""));
    EXPECT_EQ(tw::test::run(vault.get("last-device")), std::nullopt); // empty reads as absent
    tw::test::run(vault.remove("device-keys"));
    EXPECT_EQ(tw::test::run(vault.get("device-keys")), std::nullopt);
    try {
        tw::test::run(vault.get("nom invalide"));
        ADD_FAILURE() << "an invalid name was accepted";
    } catch (const tw::Error& e) {
        // The command's own text must pass through the vault and its task unchanged.
        EXPECT_STREQ(e.what(), "nom de secret invalide");
    }
}
